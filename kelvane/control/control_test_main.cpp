// Runs every test class of the uploader control library.
#include <QCoreApplication>
#include <QtTest>

#include "kelvane/control/card_image_job_test.h"
#include "kelvane/control/card_target_test.h"
#include "kelvane/control/combined_file_job_test.h"
#include "kelvane/control/copy_maps_job_test.h"
#include "kelvane/control/eject_job_test.h"
#include "kelvane/control/job_test.h"
#include "kelvane/control/list_rules_test.h"
#include "kelvane/control/map_copy_test.h"
#include "kelvane/control/map_set_size_test.h"
#include "kelvane/control/osm_build_test.h"
#include "kelvane/control/panel_rules_test.h"
#include "kelvane/control/receiver_jobs_test.h"
#include "kelvane/control/receiver_listing_test.h"
#include "kelvane/control/receiver_memory_test.h"
#include "kelvane/control/uploader_command_test.h"
#include "kelvane/control/uploader_run_test.h"
#include "kelvane/control/uploaders_test.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    JobTest job;
    PanelRulesTest rules;
    ListRulesTest listRules;
    CombinedFileJobTest combinedFile;
    CardTargetTest cardTarget;
    MapCopyTest mapCopy;
    UploaderCommandTest command;
    UploadersTest uploaders;
    UploaderRunTest run;
    CardImageJobTest cardImage;
    CopyMapsJobTest copyMaps;
    EjectJobTest eject;
    ReceiverMemoryTest memory;
    MapSetSizeTest setSize;
    ReceiverListingTest receiverListing;
    ReceiverJobsTest receiverJobs;
    OsmBuildTest osmBuild;
    for (QObject* test : std::initializer_list<QObject*>{&job, &rules, &listRules, &command, &uploaders, &run,
                                                         &combinedFile, &cardTarget, &mapCopy, &cardImage, &copyMaps,
                                                         &eject, &memory, &setSize, &receiverListing, &receiverJobs,
                                                         &osmBuild})
        failed += QTest::qExec(test, argc, argv);
    return failed == 0 ? 0 : 1;
}
