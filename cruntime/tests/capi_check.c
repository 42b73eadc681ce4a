/* A C program that uses the runtime only through its public headers, as the
 * GUI's C libraries do. Exit code 0 when every check held; each failed check
 * is printed. */
#include <om/om.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

/* The do/while wrapper makes the macro a single statement, so it works in an unbraced if. A failed
   check is counted and the program goes on, which means later code must cope with values that
   failed theirs. */
#define CHECK(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            fprintf(stderr, "check failed, line %d: %s\n", __LINE__, #condition); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

/* The links sit inside the item, so the list points into memory that the caller owns; here that is
   an array on the stack. */
struct item {
    om_list_entry links;
    int value;
};

/* The length excludes the closing zero byte. The userdata pointer is the one given at
   registration, here the call counter in main. */
static int counted(const char* message, size_t length, int level, time_t seconds, void* userdata)
{
    (void)seconds;
    CHECK(strlen(message) == length);
    CHECK(level == 5);
    ++*(int*)userdata;
    return 0;
}

int main(void)
{
    /* A writable array, because mkdtemp replaces the X characters in place. */
    char folder[] = "/tmp/omcapiXXXXXX";
    char path[256];
    char buffer[8];
    void* data = NULL;
    size_t length = 0;
    struct item items[3];
    om_list* list;
    om_mutex* mutex;
    om_utf8dir* dir;
    om_log_t* log;
    char* text;
    int calls = 0;
    int entries = 0;
    int i;

    CHECK(strcmp(om_error_string(OM_ERROR_END_OF_FILE), "end of file") == 0);
    CHECK(strcmp(om_error_string(OM_ERROR_COUNT), "unknown error") == 0);

    /* The result is the length the full text needs, 10, while the 8-byte buffer receives 7
       characters and a closing zero. */
    CHECK(om_snprintf(buffer, sizeof buffer, "%s", "0123456789") == 10);
    CHECK(strcmp(buffer, "0123456") == 0);
    text = om_strdupf("%d-%s", 42, "x");
    CHECK(text && strcmp(text, "42-x") == 0);
    om_free(text);
    text = om_strdup_lowercase("MiXeD");
    CHECK(text && strcmp(text, "mixed") == 0);
    om_free(text);

    list = om_list_create();
    CHECK(list && !list->first && !list->last);
    for (i = 0; i < 3; ++i) {
        items[i].value = i;
        om_list_append(list, &items[i].links);
    }
    om_list_remove(list, &items[1].links);
    /* Taking out the middle item must join its neighbours in both directions. */
    CHECK(list->first == &items[0].links && list->first->next == &items[2].links);
    CHECK(list->last->prev == &items[0].links);
    om_list_destroy(list);

    mutex = om_mutex_create();
    CHECK(mutex && om_mutex_lock(mutex) == 0 && om_mutex_unlock(mutex) == 0);
    om_mutex_destroy(mutex);

    CHECK(mkdtemp(folder) != NULL);
    om_snprintf(path, sizeof path, "%s/a/b/file.bin", folder);
    CHECK(om_utf8mkdir_file_path(path) == 0);
    CHECK(om_utf8file_data_save_with_backup(path, "first", 5) == 0);
    /* The second save keeps the previous content as file.bin.bak: "second" with 6 bytes in the
       file, "first" with 5 in the backup. */
    CHECK(om_utf8file_data_save_with_backup(path, "second", 6) == 0);
    CHECK(om_utf8file_data_load(path, &data, &length) == 0 && length == 6 && memcmp(data, "second", 6) == 0);
    om_free(data);
    om_snprintf(path, sizeof path, "%s/a/b/file.bin.bak", folder);
    CHECK(om_file_data_load(path, &data, &length) == 0 && length == 5 && memcmp(data, "first", 5) == 0);
    om_free(data);

    om_snprintf(path, sizeof path, "%s/a/b", folder);
    dir = om_utf8dir_open(path);
    CHECK(dir != NULL);
    while (dir && om_utf8dir_next(dir) == 0) {
        const char* name = om_utf8dir_fetch_name(dir);
        /* Skips "." and "..", leaving the file and its backup, hence the count of 2. */
        if (name && name[0] != '.') {
            ++entries;
            CHECK(om_utf8dir_is_directory(dir) == 0);
        }
    }
    CHECK(entries == 2);
    if (dir)
        om_utf8dir_destroy(dir);

    log = om_log_create();
    CHECK(log != NULL);
    om_log_stderr_disable(log);
    om_log_callback_set(log, counted, &calls);
    om_log_callback_enable(log);
    CHECK(om_log(log, 5, "value %d", 7) == 0);
    /* Checked before the log is destroyed, so the callback must have run by the time om_log
       returned. */
    CHECK(calls == 1);
    om_log_destroy(log);

    CHECK(om_utf8dir_remove_recursive(folder) == 0);
    CHECK(om_file_exists(folder) == 0);

    if (failures == 0)
        printf("all checks passed\n");
    return failures == 0 ? 0 : 1;
}
