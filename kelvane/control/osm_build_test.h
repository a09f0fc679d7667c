#pragma once
#include <QObject>

class OsmBuildTest : public QObject {
    Q_OBJECT
private slots:
    void toolArguments_data();
    void toolArguments();
    void polygonMarksHoles();
    void freeIds_data();
    void freeIds();
    void plannedTilesAreReadFromAreasList();
    void failuresInTheUsersWords_data();
    void failuresInTheUsersWords();
    void toolOutputHasItsControlCharactersReplaced();
    void heapFollowsTheMachineAndTheInput_data();
    void heapFollowsTheMachineAndTheInput();
    void keyChangesWithWhatTheTilesDependOn();

    // The job against fake tools on PATH: scripts that print and write what the real ones do.
    void jobFailures_data();
    void jobFailures();
    void jobBuildsOnceThenTakesTheEarlierBuild();
    void relativePathsNameTheSameFiles();
    void killEndsTheToolsGroupAndLeavesNoFolder_data();
    void killEndsTheToolsGroupAndLeavesNoFolder();
    void aTooBigAreaIsAskedAboutBeforeSplitting();
};
