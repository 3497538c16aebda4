// Which serial ports the system has, as the Linux kernel shows them in
// sysfs: every tty with a device behind it, named as it appears in /dev,
// with the stable names udev gives USB adapters in /dev/serial/by-id.
#include "port_list.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    MAX_PORTS = 256,
    MAX_LINKS = 128,
    NAME_SIZE = 64,
    PATH_SIZE = 512,
    LINE_SIZE = 2048
};

struct FoundNames {
    char names[MAX_PORTS][NAME_SIZE];
    int count;
};

// A by-id link and the tty it leads to.
struct StableName {
    char link[NAME_SIZE * 2];
    char tty[NAME_SIZE];
};

struct StableNames {
    StableName names[MAX_LINKS];
    int count;
};

static FoundNames found;
static StableNames stable;

static int is_dot_entry(const char *name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

static int exists(const char *dir, const char *name, const char *leaf) {
    char path[PATH_SIZE];
    snprintf(path, sizeof path, "%s/%s/%s", dir, name, leaf);
    struct stat info;
    return stat(path, &info) == 0;  // 0 on success
}

// The serial core gives every port it set up a "type"; 0 is a port it
// reserved but found no UART for (the ttyS4-ttyS31 of most PCs), which is
// no port at all.
static int is_unknown_uart(const char *dir, const char *name) {
    char path[PATH_SIZE];
    snprintf(path, sizeof path, "%s/%s/type", dir, name);
    FILE *file = fopen(path, "r");
    if (file == 0) return 0;
    int type = -1;
    int read = fscanf(file, "%d", &type);
    fclose(file);
    return read == 1 && type == 0;
}

// Natural order, so that ttyS2 comes before ttyS10.
static int compare_names(const char *a, const char *b) {
    while (*a && *b) {
        if (*a >= '0' && *a <= '9' && *b >= '0' && *b <= '9') {
            char *end_a;
            char *end_b;
            unsigned long x = strtoul(a, &end_a, 10);
            unsigned long y = strtoul(b, &end_b, 10);
            if (x != y) return x < y ? -1 : 1;
            a = end_a;
            b = end_b;
            continue;
        }
        if (*a != *b) return (unsigned char)*a < (unsigned char)*b ? -1 : 1;
        a++;
        b++;
    }
    return (unsigned char)*a - (unsigned char)*b;
}

static int compare_found(const void *a, const void *b) {
    return compare_names((const char *)a, (const char *)b);
}

static int compare_stable(const void *a, const void *b) {
    return strcmp(((const StableName *)a)->link, ((const StableName *)b)->link);
}

static int find_ttys(const char *tty_class) {
    found.count = 0;
    DIR *dir = opendir(tty_class);  // 0 with errno on failure
    if (dir == 0) return 0;
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (is_dot_entry(name) || strlen(name) >= NAME_SIZE) continue;
        if (!exists(tty_class, name, "device")) continue;
        if (is_unknown_uart(tty_class, name)) continue;
        if (found.count == MAX_PORTS) break;
        strcpy(found.names[found.count++], name);
    }
    closedir(dir);
    qsort(found.names, found.count, NAME_SIZE, compare_found);
    return 1;
}

// The links of `by_id`; none where it is missing, as it is on a machine
// without USB adapters.
static void find_stable_names(const char *by_id) {
    stable.count = 0;
    DIR *dir = opendir(by_id);
    if (dir == 0) return;
    while (struct dirent *entry = readdir(dir)) {
        if (is_dot_entry(entry->d_name) || stable.count == MAX_LINKS) continue;
        char path[PATH_SIZE];
        char target[PATH_SIZE];
        snprintf(path, sizeof path, "%s/%s", by_id, entry->d_name);
        ssize_t length = readlink(path, target, sizeof target - 1);
        if (length < 0) continue;  // -1: not a link
        target[length] = 0;
        const char *slash = strrchr(target, '/');
        StableName *name = &stable.names[stable.count];
        if (snprintf(name->link, sizeof name->link, "%s", entry->d_name) >=
                (int)sizeof name->link ||
            snprintf(name->tty, sizeof name->tty, "%s",
                     slash ? slash + 1 : target) >= (int)sizeof name->tty)
            continue;
        stable.count++;
    }
    closedir(dir);
    qsort(stable.names, stable.count, sizeof stable.names[0], compare_stable);
}

// sysfs writes a "/" of a device's name as "!".
static void append_device_path(char *line, const char *name) {
    size_t at = strlen(line);
    at += (size_t)snprintf(line + at, LINE_SIZE - at, "/dev/%s", name);
    for (char *c = line; *c; c++)
        if (*c == '!') *c = '/';
}

static void append_stable_names(char *line, const char *by_id,
                                const char *name) {
    for (int i = 0; i < stable.count; i++) {
        if (strcmp(stable.names[i].tty, name) != 0) continue;
        size_t at = strlen(line);
        snprintf(line + at, LINE_SIZE - at, " %s/%s", by_id,
                 stable.names[i].link);
    }
}

int port_list_from(const char *tty_class, const char *by_id,
                   PortListSink sink, void *context) {
    if (!find_ttys(tty_class)) return 0;
    find_stable_names(by_id);
    for (int i = 0; i < found.count; i++) {
        char line[LINE_SIZE] = "";
        append_device_path(line, found.names[i]);
        append_stable_names(line, by_id, found.names[i]);
        if (!sink(context, line)) return 0;
    }
    return 1;
}

int port_list(PortListSink sink, void *context) {
    return port_list_from("/sys/class/tty", "/dev/serial/by-id", sink,
                          context);
}
