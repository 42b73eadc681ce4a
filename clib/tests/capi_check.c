/* A C program that uses the C library only through its public headers.
 * Exit code 0 when every check held; each failed check is printed. */
#include <om/om.h>
#include <om/omclib.h>
#include <om/omhttps.h>
#include <om/omtls.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

/* The do/while wrapper makes the macro one statement, so it takes a semicolon and nests under an
   if. A failed check is counted and the run goes on, so later checks still execute; the condition
   is evaluated once, which lets it hold calls with side effects. */
#define CHECK(condition)                                                          \
    do {                                                                          \
        if (!(condition)) {                                                       \
            fprintf(stderr, "check failed, line %d: %s\n", __LINE__, #condition); \
            ++failures;                                                           \
        }                                                                         \
    } while (0)

struct entry {
    int key;
    om_hash_link link;
};

static size_t entry_hash(const void* item, void* context)
{
    (void)context;
    return (size_t)((const struct entry*)item)->key;
}

/* Follows the strcmp convention: 0 means the keys match. */
static int entry_compare(const void* stored, const void* search, void* context)
{
    (void)context;
    return ((const struct entry*)stored)->key != ((const struct entry*)search)->key;
}

static void entry_destroy(void* item, void* context)
{
    /* The context is the address of the counter in main. Nothing is freed, because the entries
       live on the stack of main. */
    ++*(int*)context;
    (void)item;
}

int main(void)
{
    struct entry entries[30];
    struct entry search;
    om_hash* hash;
    int destroyed = 0;
    int i;
    om_json* doc;
    om_json_node* root = NULL;
    const char* text = NULL;
    char* written;
    int value = 0;
    int64_t wide = 0;
    unsigned char* bytes = NULL;
    size_t length = 0;
    char* encoded;
    om_path* path;
    om_dir* dir;
    int dotFound = 0;
    om_http* http;
    om_tls* tls;

    /* The offset tells the table where the link sits inside each entry, so the entries must
       outlive the table. */
    hash = om_hash_create(offsetof(struct entry, link), entry_hash, entry_compare, entry_destroy, &destroyed);
    CHECK(hash != NULL);
    for (i = 0; i < 30; ++i) {
        entries[i].key = i;
        om_hash_add(hash, &entries[i]);
    }
    /* Only the key is set; both callbacks read nothing else, so the link of the search entry can
       stay uninitialised. */
    search.key = 17;
    CHECK(om_hash_lookup(hash, &search) == &entries[17]);
    om_hash_destroy(hash);
    CHECK(destroyed == 30);
    CHECK(om_hashfunc_string("a") == 0x61);

    doc = om_json_create();
    CHECK(doc != NULL);
    CHECK(om_json_parse(doc, "{\"list\":[10,\"x\",20000000000],\"s\":\"t\"}") == 0);
    /* Each "#" takes the next argument as an index. The cast matters because variadic arguments
       are not converted: a plain 0 would be passed as an int. NULL ends the path. */
    CHECK(om_json_fetch_int(doc, &value, "list", "#", (size_t)0, NULL) == 0 && value == 10);
    CHECK(om_json_fetch_string(doc, &text, "list", "#", (size_t)1, NULL) == 0 && strcmp(text, "x") == 0);
    CHECK(om_json_fetch_int64(doc, &wide, "list", "#", (size_t)2, NULL) == 0 && wide == 20000000000LL);
    /* Replaces the parsed document with an empty object, so the output below holds "k" alone. */
    CHECK(om_json_node_set_object(doc, NULL) == 0);
    CHECK(om_json_fetch_node(doc, &root, NULL) == 0);
    CHECK(om_json_node_set_string(doc, om_json_node_object_add(doc, root, "k"), "v") == 0);
    written = om_json_output(doc);
    CHECK(written != NULL && strcmp(written, "{ \"k\": \"v\" }") == 0);
    om_free(written);
    om_json_destroy(doc);

    /* Three bytes fill one group exactly, so no padding appears: 43 39 39 splits into 16, 51, 36,
       57, giving "Qzk5". */
    encoded = om_base64_encode("C99", 3);
    CHECK(encoded != NULL && strcmp(encoded, "Qzk5") == 0);
    CHECK(om_base64_decode(&bytes, &length, encoded, strlen(encoded)) == OM_ERROR_NONE);
    CHECK(length == 3 && memcmp(bytes, "C99", 3) == 0);
    om_free(bytes);
    om_free(encoded);
    CHECK(om_strtoi64("-12", &wide) == OM_ERROR_NONE && wide == -12);

    path = om_path_create();
    CHECK(path != NULL);
    CHECK(om_path_append(path, "x") == 0 && om_path_append(path, "y") == 0);
    CHECK(strcmp(om_path_peek(path), "x/y") == 0);
    om_path_destroy(path);

    dir = om_dir_open("/");
    CHECK(dir != NULL);
    while (dir && om_dir_next(dir) == 0)
        if (strcmp(om_dir_fetch_name(dir), ".") == 0)
            dotFound = om_dir_is_directory(dir);
    if (dir)
        om_dir_destroy(dir);
    CHECK(dotFound == 1);

    http = om_https_create();
    CHECK(http != NULL);
    CHECK(om_http_set_url(http, "http://127.0.0.1:1/") == OM_ERROR_NONE);
    CHECK(om_http_add_header(http, "X-C: 1") == OM_ERROR_NONE);
    CHECK(om_http_reset(http) == OM_ERROR_NONE);
    om_http_destroy(http);
    tls = om_tls_create();
    CHECK(tls != NULL && om_tls_set_ca_file_utf8(tls, "ca.pem") == OM_ERROR_NONE);
    om_tls_destroy(tls);
    om_https_uninit();

    /* Folding the count to 0 or 1 keeps a large count, such as 256, from being cut down to a zero
       exit status. */
    return failures == 0 ? 0 : 1;
}
