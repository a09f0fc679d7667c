// The command builder as a table: the window's choices and the exact argument vectors.
#include "kelvane/control/uploader_command_test.h"

#include <QtTest>

#include "kelvane/control/uploader_command.h"

Q_DECLARE_METATYPE(UploadChoices)

namespace {

const QString Folder = QStringLiteral("/opt/kelvane/bin");

UploadChoices choices(Uploader u, PortKind port, int speed, QStringList maps = {"/m/A.img", "/m/B.img"})
{
    UploadChoices c;
    c.uploader = u;
    c.port = port;
    c.comPort = QStringLiteral("COM1");
    c.speed = speed;
    c.maps = maps;
    return c;
}

}  // namespace

void UploaderCommandTest::upload_data()
{
    QTest::addColumn<UploadChoices>("choices");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    using enum PortKind;
    const Uploader T = Uploader::Trevask, T20 = Uploader::Trevask20;
    const QString t = Folder + "/trevask", t20 = Folder + "/trevask20";

    QTest::newRow("trevask20 COM1 9600") << choices(T20, Com, 9600) << t20
                                         << QStringList{"-tCOM1", "-s9600", "/m/A.img", "/m/B.img"};
    QTest::newRow("trevask20 Auto 115200: maps only")
        << choices(T20, Auto, 115200) << t20 << QStringList{"/m/A.img", "/m/B.img"};
    QTest::newRow("trevask20 USB: no speed")
        << choices(T20, Usb, 38400) << t20 << QStringList{"-tUSB", "/m/A.img", "/m/B.img"};
    UploadChoices create = choices(T20, Mem, 38400);
    create.createFile = true;
    QTest::newRow("trevask20 Folder/Card create file")
        << create << t20 << QStringList{"-l", "-s38400", "/m/A.img", "/m/B.img"};
    create.imagePath = QStringLiteral("/media/u/GARMIN/Garmin/GMAPSUPP.IMG");
    QTest::newRow("trevask20 create file onto a card")
        << create << t20 << QStringList{"-l", "-o", create.imagePath, "-s38400", "/m/A.img", "/m/B.img"};
    create.imagePath = QStringLiteral("/media/u/MY CARD/Garmin/GMAPSUPP.IMG");
    QTest::newRow("a card path with a space stays one argument")
        << create << t20 << QStringList{"-l", "-o", create.imagePath, "-s38400", "/m/A.img", "/m/B.img"};
    create.createFile = false;
    QTest::newRow("no -o without create file") << create << t20 << QStringList{"-s38400", "/m/A.img", "/m/B.img"};
    UploadChoices named = choices(T20, Auto, 115200);
    named.mapsetChecked = true;
    named.mapsetName = QStringLiteral("My Maps");
    QTest::newRow("trevask20 map-set name") << named << t20 << QStringList{"/m/A.img", "/m/B.img", "-m", "My Maps"};
    named.mapsetName = QStringLiteral("\"Quoted\" Maps");
    QTest::newRow("quotes leave the name") << named << t20 << QStringList{"/m/A.img", "/m/B.img", "-m", "Quoted Maps"};
    named.mapsetChecked = false;
    QTest::newRow("unchecked name adds nothing") << named << t20 << QStringList{"/m/A.img", "/m/B.img"};

    UploadChoices com2 = choices(T, Com, 57600);
    com2.comPort = QStringLiteral("COM2");
    com2.mapsetChecked = true;
    com2.mapsetName = QStringLiteral("Ignored");
    com2.createFile = true;
    com2.imagePath = QStringLiteral("/media/u/GARMIN/Garmin/GMAPSUPP.IMG");
    QTest::newRow("trevask COM2 57600: no -l, no -o, no -m")
        << com2 << t << QStringList{"COM2", "-s57600", "/m/A.img", "/m/B.img"};
    QTest::newRow("trevask 115200 is passed")
        << choices(T, Com, 115200) << t << QStringList{"COM1", "-s115200", "/m/A.img", "/m/B.img"};
    UploadChoices device = choices(T, Com, 19200, {"/m/x.img"});
    device.comPort = QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("trevask device path") << device << t << QStringList{"/dev/ttyUSB0", "-s19200", "/m/x.img"};

    const QStringList odd = {"/home/a b/map one.img", "/m/it's \"x\".img", "/m/$(rm -rf ~)`id`.img",
                             "/m/Köln Straße.img"};
    QTest::newRow("odd paths stay whole") << choices(T, Com, 9600, odd) << t << (QStringList{"COM1", "-s9600"} + odd);
}

void UploaderCommandTest::upload()
{
    QFETCH(UploadChoices, choices);
    const Command cmd = uploadCommand(Folder, choices);
    QTEST(cmd.program, "program");
    QTEST(cmd.arguments, "arguments");
}

void UploaderCommandTest::eraseAndTest_data()
{
    QTest::addColumn<UploadChoices>("choices");
    QTest::addColumn<QStringList>("erase");
    QTest::addColumn<QStringList>("test");
    using enum PortKind;
    const Uploader T = Uploader::Trevask, T20 = Uploader::Trevask20;
    UploadChoices com3 = choices(T20, Com, 9600);
    com3.comPort = QStringLiteral("COM3");
    QTest::newRow("trevask20 COM3") << com3 << QStringList{"-tCOM3", "-e"} << QStringList{"-tCOM3", "-i"};
    QTest::newRow("trevask20 USB") << choices(T20, Usb, 9600) << QStringList{"-tUSB", "-e"}
                                   << QStringList{"-tUSB", "-i"};
    QTest::newRow("trevask20 Auto") << choices(T20, Auto, 9600) << QStringList{"-e"} << QStringList{"-i"};
    QTest::newRow("trevask20 Folder/Card") << choices(T20, Mem, 9600) << QStringList{"-e"} << QStringList{"-i"};
    QTest::newRow("trevask COM1: the port bare")
        << choices(T, Com, 9600) << QStringList{"COM1", "-e"} << QStringList{"COM1"};
}

void UploaderCommandTest::eraseAndTest()
{
    QFETCH(UploadChoices, choices);
    QTEST(eraseCommand(Folder, choices).arguments, "erase");
    QTEST(testCommand(Folder, choices).arguments, "test");
    QCOMPARE(eraseCommand(Folder + "/", choices).program, uploaderPath(Folder, choices.uploader));
}

void UploaderCommandTest::shellLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain words stay bare")
        << QStringList{"COM1", "-s9600", "/m/A_1.img"} << "/bin/trevask COM1 -s9600 /m/A_1.img";
    QTest::newRow("spaces") << QStringList{"/a b/c.img"} << "/bin/trevask '/a b/c.img'";
    QTest::newRow("single quote") << QStringList{"it's"} << "/bin/trevask 'it'\\''s'";
    QTest::newRow("shell syntax") << QStringList{"$(id)`x`;&|*"} << "/bin/trevask '$(id)`x`;&|*'";
    QTest::newRow("empty argument") << QStringList{"-m", ""} << "/bin/trevask -m ''";
    QTest::newRow("non-ASCII") << QStringList{"Köln.img"} << "/bin/trevask 'Köln.img'";
}

void UploaderCommandTest::shellLine()
{
    QFETCH(QStringList, arguments);
    QTEST(::shellLine(Command{"/bin/trevask", arguments}), "line");
}
