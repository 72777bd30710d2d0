// Communication settings: defaults, the user's settings file and the
// project's INI file with their precedence and clamps, and the INI rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/device/serial_port.h"
#include "link/frame/device_access.h"
#include "link/frame/settings.h"
#include "platform/platform_link.h"

namespace {

std::map<unsigned long, std::string> devices;

void record_device(unsigned long port, const char *path)
{
    devices[port] = path ? path : "";
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class Settings : public ::testing::Test {
protected:
    std::string root, store_dir, store, ini;
    frame_device device{};

    void SetUp() override
    {
        char pattern[] = "/tmp/rellink-settings-XXXXXX";
        root = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        store_dir = root + "/config/VOSK/ORVAN7";
        store = store_dir + "/target19.conf";
        ini = root + "/ZUZOV2.SET";
        devices.clear();
        device.set_device = record_device;
        frame_set_device(&device);
    }
    void TearDown() override
    {
        frame_set_device(nullptr);
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        unsetenv("XDG_CONFIG_HOME");
    }
    void user_store(const std::string &text)
    {
        std::string command = "mkdir -p '" + store_dir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        write_file(store, text);
    }
};

// The project file wins over the user's values, which win over the defaults;
// the port is clamped only when it passes through the project file's read.
TEST_F(Settings, Precedence)
{
    struct {
        const char *store;  // NULL: no file
        const char *ini;    // NULL: no file
        uint32_t port, firmware;
    } cases[] = {
        {nullptr, nullptr, 1, 0},
        {"rellink_port=3\n", "[rellink]\ncomport=2\n", 2, 0},
        {"rellink_port=9\n", nullptr, 4, 0},
        {"rellink_port=9\n", "[rellink]\nnewfirmware=0\n", 4, 0},
        {"rellink_port=0\n", nullptr, 1, 0},
        {nullptr, "[rellink]\ncomport=0\nnewfirmware=7\n", 1, 1},
        {"rellink_newfirmware=5\n", nullptr, 1, 1},
        {"rellink_port=2\nrellink_newfirmware=1\n", "[rellink]\nnewfirmware=0\n", 2, 0},
        {"rellink_port=abc\n# comment\n", nullptr, 1, 0},  // not a number: not there
        {"rellink_port=0x3\n", nullptr, 3, 0},
        {nullptr, "[rellink]\ncomport=abc\n", 1, 0},  // text reads as 0
        {nullptr, "[rellink]\ncomport=-3\n", 1, 0},
        {nullptr, "[rellink]\ncomport= 3xyz\n", 3, 0},  // the number's leading part
        {nullptr, "[rellink]\ncomport=0x2\n", 2, 0},
        {nullptr, "[RELLINK]\r\nCOMPORT = 3\r\n", 3, 0},  // names without regard to case
        {nullptr, "[rellink]\ncomport=\n", 1, 0},         // there but empty: 0
        {"rellink_port=3\n", "[other]\ncomport=2\n[rellink]\n;comport=1\n", 3, 0},
        {nullptr, "[rellink]\ncomport=\"3\"\n", 3, 0},
        // Files as editors write them: lone CR line ends, a UTF-8 byte order mark.
        {"rellink_port=3\rrellink_newfirmware=1\r", nullptr, 3, 1},
        {"\xEF\xBB\xBFrellink_port=2\n", nullptr, 2, 0},
        {nullptr, "[rellink]\rcomport=3\rnewfirmware=1\r", 3, 1},
        {nullptr, "\xEF\xBB\xBF[rellink]\r\ncomport=2\r\nnewfirmware=1\r\n", 2, 1},
        {"rellink_port=3\n", "\xEF\xBB\xBF[rellink]\rnewfirmware=1", 3, 1},
        // Numbers beyond 32 bits are large, never wrapped to small ones nor passed over.
        {"rellink_port=99999999999999999999\nrellink_newfirmware=0x100000000\n", nullptr, 4, 1},
        {nullptr, "[rellink]\ncomport=99999999999999999999\n", 4, 0},
        {nullptr, "[rellink]\ncomport=4294967297\nnewfirmware=4294967296\n", 4, 1},
        {nullptr, "[rellink]\ncomport=0x100000002\nnewfirmware=-4294967296\n", 4, 1},
        {nullptr, "[rellink]\ncomport=-4294967294\n", 1, 0},
    };
    for (const auto &c : cases) {
        unlink(store.c_str());
        unlink(ini.c_str());
        if (c.store)
            user_store(c.store);
        if (c.ini)
            write_file(ini, c.ini);
        settings_read(ini.c_str());
        EXPECT_EQ(settings_port(), c.port) << (c.store ? c.store : "-") << " | " << (c.ini ? c.ini : "-");
        EXPECT_EQ(settings_firmware(), c.firmware) << (c.store ? c.store : "-") << " | " << (c.ini ? c.ini : "-");
        EXPECT_EQ(settings_link_speed(), 115200u);
    }
}

// The fast download, the program check and the model check: each on unless
// the user's store or the project file says 0; the project file wins, and any
// other number is 1.
TEST_F(Settings, DownloadAndCheckPrecedence)
{
    struct {
        const char *store;  // NULL: no file
        const char *ini;    // NULL: no file
        uint32_t fast, check;
    } cases[] = {
        {nullptr, nullptr, 1, 1},
        {"rellink_fastdownload=0\n", nullptr, 0, 1},
        {"rellink_checkprogram=0\n", nullptr, 1, 0},
        {"rellink_fastdownload=3\nrellink_checkprogram=2\n", nullptr, 1, 1},
        {"rellink_fastdownload=0\nrellink_checkprogram=0\n", "[rellink]\nfastdownload=1\ncheckprogram=1\n", 1, 1},
        {"rellink_fastdownload=1\n", "[rellink]\nfastdownload=0\ncheckprogram=0\n", 0, 0},
        {"rellink_fastdownload=0\nrellink_checkprogram=0\n", "[rellink]\ncomport=2\n", 0, 0},
        {nullptr, "[rellink]\nfastdownload=7\ncheckprogram=9\n", 1, 1},
        {nullptr, "[rellink]\nfastdownload=abc\ncheckprogram=\n", 0, 0},  // text or nothing reads as 0
    };
    for (const auto &c : cases) {
        unlink(store.c_str());
        unlink(ini.c_str());
        if (c.store)
            user_store(c.store);
        if (c.ini)
            write_file(ini, c.ini);
        settings_read(ini.c_str());
        EXPECT_EQ(settings_fast_download(), c.fast) << (c.store ? c.store : "-") << " | " << (c.ini ? c.ini : "-");
        EXPECT_EQ(settings_check_program(), c.check) << (c.store ? c.store : "-") << " | " << (c.ini ? c.ini : "-");
    }
    struct {
        const char *store;
        const char *ini;
        uint32_t model_check;
    } model_cases[] = {
        {nullptr, nullptr, 1},
        {"rellink_modelcheck=0\n", nullptr, 0},
        {"rellink_modelcheck=0\n", "[rellink]\nmodelcheck=1\n", 1},
        {"rellink_modelcheck=1\n", "[rellink]\nmodelcheck=0\n", 0},
        {nullptr, "[rellink]\nmodelcheck=5\n", 1},
    };
    for (const auto &c : model_cases) {
        unlink(store.c_str());
        unlink(ini.c_str());
        if (c.store)
            user_store(c.store);
        if (c.ini)
            write_file(ini, c.ini);
        settings_read(ini.c_str());
        EXPECT_EQ(settings_model_check(), c.model_check) << (c.store ? c.store : "-") << " | " << (c.ini ? c.ini : "-");
    }
}

// The dialog's boxes of the fast download (s) and the program check (p):
// shown from the settings, saved by OK into the project's file and by "Define
// as parameters by default" into the user's, brought back from there by "Use
// the parameters by default".
TEST_F(Settings, DialogDownloadAndCheckBoxes)
{
    struct {
        const char *answers;
        const char *ini;    // the project's file afterwards
        const char *store;  // the user's afterwards (NULL: none)
    } cases[] = {
        {"s\no\n", "[rellink]\ncomport=1\nnewfirmware=0\nfastdownload=0\ncheckprogram=1\nmodelcheck=1\n", nullptr},
        {"p\nd\nc\n", "[rellink]\ncomport=1\nnewfirmware=0\nfastdownload=0\ncheckprogram=1\nmodelcheck=1\n",
         "rellink_port=1\nrellink_newfirmware=0\nrellink_fastdownload=0\nrellink_checkprogram=0\nrellink_modelcheck="
         "1\n"},
        {"s\np\nu\no\n", "[rellink]\ncomport=1\nnewfirmware=0\nfastdownload=0\ncheckprogram=0\nmodelcheck=1\n",
         "rellink_port=1\nrellink_newfirmware=0\nrellink_fastdownload=0\nrellink_checkprogram=0\nrellink_modelcheck="
         "1\n"},
        {"s\np\no\n", "[rellink]\ncomport=1\nnewfirmware=0\nfastdownload=1\ncheckprogram=1\nmodelcheck=1\n",
         "rellink_port=1\nrellink_newfirmware=0\nrellink_fastdownload=0\nrellink_checkprogram=0\nrellink_modelcheck="
         "1\n"},
        // The model check: cleared and saved by OK, and by "Define" into the user's store.
        {"m\no\n", "[rellink]\ncomport=1\nnewfirmware=0\nfastdownload=1\ncheckprogram=1\nmodelcheck=0\n",
         "rellink_port=1\nrellink_newfirmware=0\nrellink_fastdownload=0\nrellink_checkprogram=0\nrellink_modelcheck="
         "1\n"},
        {"m\nd\nc\n", "[rellink]\ncomport=1\nnewfirmware=0\nfastdownload=1\ncheckprogram=1\nmodelcheck=0\n",
         "rellink_port=1\nrellink_newfirmware=0\nrellink_fastdownload=1\nrellink_checkprogram=1\nrellink_modelcheck="
         "1\n"},
    };
    int saved_input = dup(STDIN_FILENO);
    for (const auto &c : cases) {
        settings_read(ini.c_str());
        std::string answers = root + "/answers";
        write_file(answers, c.answers);
        int input = open(answers.c_str(), O_RDONLY);
        dup2(input, STDIN_FILENO);
        close(input);
        EXPECT_GE(settings_dialog_show(ini.c_str()), SETTINGS_OK) << c.answers;
        EXPECT_EQ(read_file(ini), c.ini) << c.answers;
        EXPECT_EQ(read_file(store), c.store ? c.store : "") << c.answers;
    }
    dup2(saved_input, STDIN_FILENO);
    close(saved_input);
}

// The trace file: the user's, the project's over it (an empty value turning
// it off), and RELLINK_TRACE over both for one run.
TEST_F(Settings, TraceFileFromEachPlace)
{
    struct {
        const char *store;
        const char *ini;
        const char *variable;  // NULL: unset
        const char *trace;
    } cases[] = {
        {nullptr, nullptr, nullptr, ""},
        {"rellink_tracefile=/tmp/user.trace\n", nullptr, nullptr, "/tmp/user.trace"},
        {"rellink_tracefile=/tmp/user.trace\n", "[rellink]\ntracefile = \"/tmp/my project/line.trace\"\n", nullptr,
         "/tmp/my project/line.trace"},
        {"rellink_tracefile=/tmp/user.trace\n", "[rellink]\ntracefile=\n", nullptr, ""},
        {"rellink_tracefile=/tmp/user.trace\n", "[rellink]\ntracefile=/tmp/p.trace\n", "/tmp/run.trace",
         "/tmp/run.trace"},
        {nullptr, "[rellink]\ntracefile=/tmp/p.trace\n", "", ""},
    };
    for (const auto &c : cases) {
        unlink(store.c_str());
        unlink(ini.c_str());
        if (c.store)
            user_store(c.store);
        if (c.ini)
            write_file(ini, c.ini);
        if (c.variable)
            setenv("RELLINK_TRACE", c.variable, 1);
        settings_read(ini.c_str());
        EXPECT_STREQ(settings_trace_file(), c.trace) << (c.store ? c.store : "-") << " | " << (c.ini ? c.ini : "-");
        unsetenv("RELLINK_TRACE");
    }
}

// The console dialog's trace file (t): saved by OK into the project's file
// and by "Define" into the user's; an empty one is written only over one that
// was there.
TEST_F(Settings, DialogTraceFile)
{
    struct {
        const char *answers;
        const char *ini;    // the project's file afterwards
        const char *store;  // the user's afterwards
    } cases[] = {
        {"t\n  /tmp/line.trace \no\n",
         "[rellink]\ncomport=1\nnewfirmware=0\nfastdownload=1\ncheckprogram=1\nmodelcheck=1\ntracefile=/tmp/"
         "line.trace\n",
         ""},
        {"t\n\nd\nc\n",
         "[rellink]\ncomport=1\nnewfirmware=0\nfastdownload=1\ncheckprogram=1\nmodelcheck=1\ntracefile=/tmp/"
         "line.trace\n",
         "rellink_port=1\nrellink_newfirmware=0\nrellink_fastdownload=1\nrellink_checkprogram=1\nrellink_modelcheck="
         "1\n"},
        {"t\n\no\n", "[rellink]\ncomport=1\nnewfirmware=0\nfastdownload=1\ncheckprogram=1\nmodelcheck=1\ntracefile=\n",
         "rellink_port=1\nrellink_newfirmware=0\nrellink_fastdownload=1\nrellink_checkprogram=1\nrellink_modelcheck="
         "1\n"},
        {"t\n/tmp/u.trace\nd\nc\n",
         "[rellink]\ncomport=1\nnewfirmware=0\nfastdownload=1\ncheckprogram=1\nmodelcheck=1\ntracefile=\n",
         "rellink_port=1\nrellink_newfirmware=0\nrellink_fastdownload=1\nrellink_checkprogram=1\nrellink_modelcheck="
         "1\nrellink_tracefile=/tmp/u.trace\n"},
    };
    int saved_input = dup(STDIN_FILENO);
    for (const auto &c : cases) {
        settings_read(ini.c_str());
        std::string answers = root + "/answers";
        write_file(answers, c.answers);
        int input = open(answers.c_str(), O_RDONLY);
        dup2(input, STDIN_FILENO);
        close(input);
        EXPECT_GE(settings_dialog_show(ini.c_str()), SETTINGS_OK) << c.answers;
        EXPECT_EQ(read_file(ini), c.ini) << c.answers;
        EXPECT_EQ(read_file(store), c.store) << c.answers;
    }
    dup2(saved_input, STDIN_FILENO);
    close(saved_input);
    settings_read(ini.c_str());
    EXPECT_STREQ(settings_trace_file(), "");  // the project's empty value wins
}

TEST_F(Settings, DevicePathsGoToTheSerialLayer)
{
    user_store("rellink_device1=/dev/ttyUSB0\nrellink_device3 = /dev/pts/7\nrellink_device5=/dev/null\n");
    settings_read(ini.c_str());
    std::map<unsigned long, std::string> expected = {{1, "/dev/ttyUSB0"}, {3, "/dev/pts/7"}};
    EXPECT_EQ(devices, expected);

    // A path too long for the serial layer reaches it too long, so that it is
    // refused there rather than cut into another device's name.
    std::string longest(SERIAL_DEVICE_MAX - 1, 'a'), too_long(SERIAL_DEVICE_MAX, 'b');
    user_store("rellink_device1=" + longest + "\nrellink_device2=" + too_long +
               "\nrellink_device3=" + std::string(3000, 'c') + "\n");
    devices.clear();
    settings_read(ini.c_str());
    EXPECT_EQ(devices[1], longest);
    EXPECT_GE(devices[2].size(), (size_t)SERIAL_DEVICE_MAX);
    EXPECT_GE(devices[3].size(), (size_t)SERIAL_DEVICE_MAX);
}

// A settings file too large to be read is reported, naming it, never passed
// over as if it were not there.
TEST_F(Settings, FileTooLargeToBeRead)
{
    std::string padding = "; " + std::string(PLAT_SETTINGS_FILE_MAX, '-') + "\n";
    struct {
        bool large_store, large_ini;
        int result;
        std::string unread;
    } cases[] = {
        {false, false, SETTINGS_OK, ""},
        {true, false, SETTINGS_FILE_TOO_LARGE, store},
        {false, true, SETTINGS_FILE_TOO_LARGE, ini},
        {true, true, SETTINGS_FILE_TOO_LARGE, store},
    };
    for (const auto &c : cases) {
        user_store(std::string(c.large_store ? padding : "") + "rellink_port=3\n");
        write_file(ini, std::string(c.large_ini ? padding : "") + "[rellink]\ncomport=2\n");
        EXPECT_EQ(settings_read(ini.c_str()), c.result) << c.large_store << c.large_ini;
        EXPECT_EQ(settings_unread_file(), c.unread) << c.large_store << c.large_ini;
    }
    // Nor is such a file rewritten by the dialog's OK.
    EXPECT_EQ(plat_ini_write(ini.c_str(), "rellink", "comport", "1"), -1);
}

// The dialog's OK makes the project's folder CONF when it is missing, and
// says whether the project's file could be written.
TEST_F(Settings, DialogOkSavesIntoTheProjectsConfFolder)
{
    struct {
        std::string ini_path;
        const char *answers;
        int result;
    } cases[] = {
        {root + "/CONF/ZUZOV2.SET", "2\no\n", SETTINGS_SAVED},           // no CONF yet
        {root + "/CONF/ZUZOV2.SET", "2\no\n", SETTINGS_SAVED},           // CONF there
        {root + "/NONE/CONF/ZUZOV2.SET", "2\no\n", SETTINGS_NOT_SAVED},  // no project folder
        {root + "/NONE/CONF/ZUZOV2.SET", "2\nc\n", SETTINGS_OK},         // Cancel saves nothing
        {root + "/victim/ZUZOV2.SET", "2\no\n", SETTINGS_NOT_SAVED},     // a file named CONF
    };
    write_file(root + "/victim", "");
    int saved_input = dup(STDIN_FILENO);
    for (const auto &c : cases) {
        std::string answers = root + "/answers";
        write_file(answers, c.answers);
        int input = open(answers.c_str(), O_RDONLY);
        dup2(input, STDIN_FILENO);
        close(input);
        EXPECT_EQ(settings_dialog_show(c.ini_path.c_str()), c.result) << c.ini_path << " " << c.answers;
    }
    dup2(saved_input, STDIN_FILENO);
    close(saved_input);
    EXPECT_EQ(read_file(root + "/CONF/ZUZOV2.SET"),
              "[rellink]\ncomport=2\nnewfirmware=0\nfastdownload=1\ncheckprogram=1\nmodelcheck=1\n");
}

TEST_F(Settings, FilePath)
{
    char path[SETTINGS_PATH_MAX];
    ASSERT_EQ(settings_file_path("/p/Hall", path, sizeof path), 0);
    EXPECT_STREQ(path, "/p/Hall/CONF/ZUZOV2.SET");
    ASSERT_EQ(settings_file_path("", path, sizeof path), 0);
    EXPECT_STREQ(path, "/CONF/ZUZOV2.SET");
    EXPECT_EQ(settings_file_path("/p/Hall", path, 10), -1);
}

// Saving keeps the file's line ends and byte order mark, and one line per key.
TEST_F(Settings, IniWriteInFilesOfEveryLineEnd)
{
    struct {
        const char *before, *after;
    } cases[] = {
        {"[rellink]\rcomport=1\r", "[rellink]\rcomport=3\rnewfirmware=1\r"},
        {"[rellink]\rcomport=1", "[rellink]\rcomport=3\rnewfirmware=1\r"},
        {"[other]\rx=1\r", "[other]\rx=1\r[rellink]\rcomport=3\rnewfirmware=1\r"},
        {"\xEF\xBB\xBF[rellink]\r\ncomport=1\r\n", "\xEF\xBB\xBF[rellink]\r\ncomport=3\r\nnewfirmware=1\r\n"},
        {"\xEF\xBB\xBF", "\xEF\xBB\xBF[rellink]\ncomport=3\nnewfirmware=1\n"},
        {"[rellink]\ncomport=1", "[rellink]\ncomport=3\nnewfirmware=1\n"},
        // Two sets of keys, as an earlier save could leave: one stays.
        {"[rellink]\rcomport=2\rnewfirmware=0\r\ncomport=1\nnewfirmware=0\n[x]\ncomport=5\n",
         "[rellink]\rcomport=3\rnewfirmware=1\r\n[x]\ncomport=5\n"},
    };
    for (const auto &c : cases) {
        write_file(ini, c.before);
        ASSERT_EQ(plat_ini_write(ini.c_str(), "rellink", "comport", "3"), 0) << c.before;
        ASSERT_EQ(plat_ini_write(ini.c_str(), "rellink", "newfirmware", "1"), 0) << c.before;
        EXPECT_EQ(read_file(ini), c.after) << c.before;
        EXPECT_EQ(plat_ini_read_int(ini.c_str(), "rellink", "comport", 0), 3) << c.before;
    }

    const char *names[] = {"rellink_port"};
    const uint32_t values[] = {4};
    user_store("\xEF\xBB\xBFrellink_newfirmware=1\rrellink_port=2\rrellink_port=3\r");
    ASSERT_EQ(plat_user_settings_write(names, values, 1), 0);
    EXPECT_EQ(read_file(store), "\xEF\xBB\xBFrellink_newfirmware=1\rrellink_port=4\r");
}

// A file in the place of a save's temporary file is never written through:
// a link there to another file leaves that file as it was, and the settings
// file stays a file of its own.
TEST_F(Settings, SavingFollowsNoLinkBesideTheFile)
{
    std::string victim = root + "/victim";
    const char *names[] = {"rellink_port"};
    const uint32_t values[] = {2};
    user_store("rellink_port=1\n");
    write_file(ini, "[rellink]\ncomport=1\n");
    for (const std::string &place : {ini, store}) {
        write_file(victim, "not settings\n");
        ASSERT_EQ(symlink(victim.c_str(), (place + ".tmp").c_str()), 0);
        if (place == ini)
            ASSERT_EQ(plat_ini_write(ini.c_str(), "rellink", "comport", "2"), 0);
        else
            ASSERT_EQ(plat_user_settings_write(names, values, 1), 0);
        EXPECT_EQ(read_file(victim), "not settings\n") << place;
        struct stat status;
        ASSERT_EQ(lstat(place.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode)) << place;
        EXPECT_NE(read_file(place).find("=2\n"), std::string::npos) << place;
    }
}

TEST_F(Settings, IniWriteKeepsTheRestOfTheFile)
{
    write_file(ini, "; settings\r\n[other]\r\ncomport=9\r\n[rellink]\r\ncomport=1\r\n\r\n[last]\r\nx=1\r\n");
    ASSERT_EQ(plat_ini_write(ini.c_str(), "rellink", "comport", "3"), 0);
    ASSERT_EQ(plat_ini_write(ini.c_str(), "rellink", "newfirmware", "1"), 0);
    EXPECT_EQ(read_file(ini),
              "; settings\r\n[other]\r\ncomport=9\r\n[rellink]\r\ncomport=3\r\nnewfirmware=1\r\n\r\n[last]\r\nx=1\r\n");
    EXPECT_EQ(plat_ini_read_int(ini.c_str(), "rellink", "comport", 0), 3);
    EXPECT_EQ(plat_ini_read_int(ini.c_str(), "other", "comport", 0), 9);

    // A new file in an existing folder gets the section; a missing folder fails.
    std::string fresh = root + "/fresh.set";
    ASSERT_EQ(plat_ini_write(fresh.c_str(), "rellink", "comport", "2"), 0);
    EXPECT_EQ(read_file(fresh), "[rellink]\ncomport=2\n");
    std::string nowhere = root + "/missing/ZUZOV2.SET";
    EXPECT_EQ(plat_ini_write(nowhere.c_str(), "rellink", "comport", "2"), -1);
    EXPECT_EQ(plat_ini_read_int(nowhere.c_str(), "rellink", "comport", 42), 42);
}

TEST_F(Settings, UserStoreWriteMakesAndUpdatesTheFile)
{
    const char *names[] = {"rellink_port", "rellink_newfirmware"};
    const uint32_t first[] = {2, 1};
    ASSERT_EQ(plat_user_settings_write(names, first, 2), 0);
    EXPECT_EQ(read_file(store), "rellink_port=2\nrellink_newfirmware=1\n");

    write_file(store, "# mine\nrellink_device1=/dev/ttyUSB0\nrellink_port=2\nrellink_newfirmware=1");
    const uint32_t second[] = {4, 0};
    ASSERT_EQ(plat_user_settings_write(names, second, 2), 0);
    EXPECT_EQ(read_file(store), "# mine\nrellink_device1=/dev/ttyUSB0\nrellink_port=4\nrellink_newfirmware=0\n");

    ASSERT_EQ(plat_user_settings_open_read(), 0);
    uint32_t value = 0;
    char text[8];
    EXPECT_EQ(plat_user_setting_read("rellink_port", &value), 0);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(plat_user_setting_read("rellink_device1", &value), -1);  // a text, not a number
    EXPECT_EQ(plat_user_setting_read_text("rellink_device1", text, sizeof text), 0);
    EXPECT_STREQ(text, "/dev/tt");  // cut to fit
    EXPECT_EQ(plat_user_setting_read_text("rellink_nothing", text, sizeof text), -1);
    plat_user_settings_close();
}

}  // namespace
