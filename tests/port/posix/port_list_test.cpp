// The POSIX port list against a made-up sysfs tree and by-id folder.
#include "port_list.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

typedef std::vector<std::string> Lines;

// The untyped pointer must be the `Lines` given to `port_list_from`. Each line is copied into a
// string, so the results do not depend on the caller's buffer, and the non-zero return asks for
// the next line.
int collect(void *lines, const char *line) {
    ((Lines *)lines)->push_back(line);
    return 1;
}

// Records the line before refusing more, so the line that stops the list is still in the result.
int stop_after_one(void *lines, const char *line) {
    collect(lines, line);
    return 0;
}

// A throw-away tree: <root>/tty (as /sys/class/tty) and <root>/by-id.
class PortListTest : public testing::Test {
  protected:
    void SetUp() override {
        // `mkdtemp` writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/sercon_port_list_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        tty = root + "/tty";
        by_id = root + "/by-id";
        // `by_id` is only named here; `add_stable_name` makes the folder on first use, so a test
        // that adds no link runs without one.
        make_dir(tty);
    }

    void TearDown() override {
        std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    // A failed ASSERT returns from this helper only; the calling test goes on.
    static void make_dir(const std::string &path) {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    }

    static void write_file(const std::string &path, const char *text) {
        FILE *file = fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr) << path;
        fputs(text, file);
        fclose(file);
    }

    // A tty entry; `device` gives it a device behind it, `type` a serial
    // core type attribute (0 for none).
    void add_tty(const char *name, bool device, const char *type = 0) {
        std::string dir = tty + "/" + name;
        make_dir(dir);
        if (device) make_dir(dir + "/device");
        if (type) write_file(dir + "/type", type);
    }

    // The target is stored as text and need not exist: from `by-id`, "../../ttyUSB0" leads outside
    // the tree, to a file that no test makes.
    void add_stable_name(const char *link, const char *target) {
        struct stat info;
        if (stat(by_id.c_str(), &info) != 0) make_dir(by_id);
        ASSERT_EQ(symlink(target, (by_id + "/" + link).c_str()), 0);
    }

    Lines list(int *result) {
        Lines lines;
        *result = port_list_from(tty.c_str(), by_id.c_str(), collect, &lines);
        return lines;
    }

    std::string root, tty, by_id;
};

// Numbers compare by value, so ttyS2 comes before ttyS10, where plain text order would reverse
// them. Both links to ttyACM0 share its line, and the link to the absent ttyUSB7 adds none.
TEST_F(PortListTest, TtysWithADeviceInNaturalOrderWithTheirStableNames) {
    add_tty("tty0", false);            // a console: no device behind it
    add_tty("ttyS0", true, "4\n");     // a 16550A
    add_tty("ttyS1", true, "0\n");     // reserved, no UART found
    add_tty("ttyS10", true, "4\n");
    add_tty("ttyS2", true, "4\n");
    add_tty("ttyUSB0", true);
    add_tty("ttyACM0", true);
    add_tty("ptmx", false);
    add_stable_name("usb-FTDI_FT232R_A1-if00-port0", "../../ttyUSB0");
    add_stable_name("usb-Board_B2-if00", "../../ttyACM0");
    add_stable_name("usb-Board_B2-if02", "../../ttyACM0");
    add_stable_name("usb-Gone-if00", "../../ttyUSB7");
    int result;
    Lines lines = list(&result);
    EXPECT_NE(result, 0);
    EXPECT_EQ(lines, (Lines{"/dev/ttyACM0 " + by_id + "/usb-Board_B2-if00 " +
                                by_id + "/usb-Board_B2-if02",
                            "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10",
                            "/dev/ttyUSB0 " + by_id +
                                "/usb-FTDI_FT232R_A1-if00-port0"}));
}

TEST_F(PortListTest, NoByIdFolderMeansNoStableNames) {
    // No newline after the type here, unlike the "4\n" above; the port is listed either way.
    add_tty("ttyS0", true, "4");
    int result;
    EXPECT_EQ(list(&result), (Lines{"/dev/ttyS0"}));
    EXPECT_NE(result, 0);
}

// The folder has an entry but no port; the non-zero result tells this from a failure.
TEST_F(PortListTest, NoPortsIsAnEmptyListAndSuccess) {
    add_tty("tty1", false);
    int result;
    EXPECT_EQ(list(&result), Lines{});
    EXPECT_NE(result, 0);
}

TEST_F(PortListTest, MissingTtyClassFailsWithTheReason) {
    Lines lines;
    // Cleared so that an ENOENT left by an earlier call cannot pass the check below.
    errno = 0;
    EXPECT_EQ(port_list_from((root + "/none").c_str(), by_id.c_str(), collect,
                             &lines),
              0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(lines, Lines{});
}

// A stop by the sink returns 0, as a failure does, and ttyS1 is never handed over.
TEST_F(PortListTest, SinkThatSaysStopEndsTheList) {
    add_tty("ttyS0", true, "4");
    add_tty("ttyS1", true, "4");
    Lines lines;
    EXPECT_EQ(port_list_from(tty.c_str(), by_id.c_str(), stop_after_one, &lines),
              0);
    EXPECT_EQ(lines, (Lines{"/dev/ttyS0"}));
}

}  // namespace
