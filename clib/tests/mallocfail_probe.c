/* Runs the C library's allocating operations once each and prints, per
 * step, "ok" or "failed". Run under the runtime's allocation-failure
 * injection, a step may fail, but only cleanly: a result it reports as a
 * success must be right, a failed parse must leave the document empty, and
 * nothing may crash or leak. Exit code 1 when a result was wrong.
 *
 *   clib_mallocfail_probe <folder with one file "f" and one directory "d"> */
#include <om/om.h>
#include <om/omclib.h>
#include <om/omhttps.h>

#include <stdio.h>
#include <string.h>

static int wrong = 0;

/* 1 ok, 0 failed cleanly, -1 wrong. */
static void report(const char* step, int status)
{
    /* Only a wrong result marks the run; a step that failed cleanly leaves the exit code at 0. */
    if (status < 0)
        wrong = 1;
    printf("%s=%s\n", step, status > 0 ? "ok" : status == 0 ? "failed" : "WRONG");
}

static int jsonParse(void)
{
    /* The input covers a two-byte character, a surrogate pair that must become four UTF-8 bytes, a
       negative fraction, and 9007199254740993, which is 2^53 + 1 and would lose its last digit if
       it passed through a double. */
    static const char text[] = "{\"type\":\"stable\",\"files\":[{\"name\":\"a\\u00e9\\ud83d\\ude00\",\"size\":12},"
                               "{\"name\":\"b\",\"size\":-3.5,\"tags\":[true,null]}],\"v\":9007199254740993}";
    /* Members in the order of their tables: type, files, v; name, size;
     * tags, name, size. */
    static const char expected[] = "{ \"type\": \"stable\", \"files\": [ { \"name\": \"a\xc3\xa9\xf0\x9f\x98\x80\", "
                                   "\"size\": 12 }, { \"tags\": [ true, null ], \"name\": \"b\", \"size\": -3.5 } ], "
                                   "\"v\": 9007199254740993 }";
    om_json* doc = om_json_create();
    const char* name = NULL;
    char* out;
    int status;
    if (!doc)
        return 0;
    if (om_json_parse(doc, text) != 0) {
        /* A parse that failed may count as clean only if it left no root behind. */
        status = doc->root == NULL ? 0 : -1;
        om_json_destroy(doc);
        return status;
    }
    status = om_json_fetch_string(doc, &name, "files", "#", (size_t)1, "name", NULL) == 0 && strcmp(name, "b") == 0
                 ? 1
                 : -1;
    out = om_json_output(doc);
    /* Missing output turns a success into a clean failure, but it never hides a wrong result found
       by the fetch above. */
    if (out && strcmp(out, expected) != 0)
        status = -1;
    else if (!out && status > 0)
        status = 0;
    om_free(out);
    om_json_destroy(doc);
    return status;
}

static int jsonBuild(void)
{
    om_json* doc = om_json_create();
    om_json_node* root = NULL;
    om_json_node* value;
    char* out;
    /* Starts as a clean failure, so any step below that fails simply falls through to the destroy
       call. Only a finished output can change it to 1 or -1. */
    int status = 0;
    if (!doc)
        return 0;
    if (om_json_node_set_object(doc, NULL) == 0 && om_json_fetch_node(doc, &root, NULL) == 0) {
        value = om_json_node_object_add(doc, root, "version");
        if (value && om_json_node_set_integer(doc, value, 7) == 0) {
            value = om_json_node_object_add(doc, root, "contenturl");
            if (value && om_json_node_set_string(doc, value, "u\t") == 0) {
                out = om_json_output(doc);
                /* The expected text has "contenturl" first although it was added second, since
                   members come out in table order, and the tab must appear escaped. */
                if (out)
                    status = strcmp(out, "{ \"contenturl\": \"u\\t\", \"version\": 7 }") == 0 ? 1 : -1;
                om_free(out);
            }
        }
    }
    om_json_destroy(doc);
    return status;
}

static void freeData(void* data, void* context)
{
    (void)context;
    om_free(data);
}

static int stringHash(void)
{
    om_stringhash* table = om_stringhash_create(freeData, NULL);
    char key[16];
    char* data;
    int added = 0;
    int i;
    int status = 1;
    if (!table)
        return 0;
    /* Enough pairs for two growths, whose arrays may fail too. */
    for (i = 0; i < 30; ++i) {
        om_snprintf(key, sizeof key, "key%d", i);
        data = om_strdup(key);
        if (!data)
            continue;
        /* On success the table owns the data and releases it through freeData; on failure it still
           belongs to this function and is freed here. */
        if (om_stringhash_add(table, key, data) == 0)
            ++added;
        else
            om_free(data);
    }
    /* A pair lost to a failed allocation makes the step a clean failure, which also allows lookups
       below to miss. */
    if (added < 30)
        status = 0;
    for (i = 0; i < 30; ++i) {
        om_snprintf(key, sizeof key, "key%d", i);
        data = om_stringhash_lookup(table, key);
        if (data && strcmp(data, key) != 0)
            status = -1;
        /* A miss is wrong only when all 30 pairs were added. Data that differs from its key is
           wrong in either case. */
        if (!data && status > 0)
            status = -1;
    }
    om_stringhash_destroy(table);
    return status;
}

static int textUtilities(void)
{
    unsigned char* bytes = NULL;
    size_t length = 0;
    char* text = om_base64_encode("payload", 7);
    int status = 1;
    if (!text)
        return 0;
    /* Seven bytes make two full groups and one byte over, hence twelve characters ending in two
       padding signs. */
    if (strcmp(text, "cGF5bG9hZA==") != 0)
        status = -1;
    /* A failed decode lowers 1 to 0 but keeps an earlier -1, as do the later steps. */
    if (om_base64_decode(&bytes, &length, text, strlen(text)) == OM_ERROR_NONE)
        status = length == 7 && memcmp(bytes, "payload", 7) == 0 ? status : -1;
    else if (status > 0)
        status = 0;
    om_free(bytes);
    om_free(text);
    /* The pointer in bytes was freed just above and may still hold that old value if this call
       fails, so it is freed again only in the success branch. */
    if (om_hex2bin("00ff", &bytes, &length) == OM_ERROR_NONE) {
        if (length != 2 || bytes[1] != 0xff)
            status = -1;
        om_free(bytes);
    } else if (status > 0) {
        status = 0;
    }
    text = om_i64tostr(-42);
    if (text && strcmp(text, "-42") != 0)
        status = -1;
    if (!text && status > 0)
        status = 0;
    om_free(text);
    return status;
}

static int pathList(void)
{
    om_path* path = om_path_create();
    const char* rendered;
    int status = 0;
    if (!path)
        return 0;
    if (om_path_append(path, "one") == 0 && om_path_append(path, "two") == 0) {
        rendered = om_path_peek(path);
        if (rendered)
            status = strcmp(rendered, "one/two") == 0 ? 1 : -1;
    }
    om_path_destroy(path);
    return status;
}

static int pemBlocks(void)
{
    /* "AAEC" decodes to the bytes 0, 1, 2, which the check on der[2] relies on. The leading "x"
       line lies outside any block, and the second block stays unread when the context is
       destroyed. */
    static const char pem[] = "x\n-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n"
                              "-----BEGIN CERTIFICATE-----\nAw==\n-----END CERTIFICATE-----\n";
    int error = 0;
    unsigned char* der = NULL;
    size_t length = 0;
    int status = 1;
    om_pem2der* context = om_pem2der_create(pem, sizeof pem - 1, &error);
    /* Running out of memory is the one acceptable reason for having no context; any other error
       code means the input was misjudged. */
    if (!context)
        return error == OM_ERROR_NO_MEMORY ? 0 : -1;
    if (om_pem2der_next(context, &der, &length) == OM_ERROR_NONE)
        status = length == 3 && der[2] == 2 ? 1 : -1;
    else
        status = 0;
    om_free(der);
    om_pem2der_destroy(context);
    return status;
}

static int listing(const char* folder)
{
    om_dir* dir = om_dir_open(folder);
    const char* name;
    int found = 0;
    int status = 1;
    if (!dir)
        return 0;
    while (om_dir_next(dir) == 0) {
        name = om_dir_fetch_name(dir);
        /* Skips "." and "..", along with any other name that starts with a dot. */
        if (!name || name[0] == '.')
            continue;
        switch (om_dir_is_directory(dir)) {
        /* Each expected entry adds 1, so a complete listing gives exactly 2. An unexpected name,
           or a name of the wrong kind, adds 100 and can never lead back to 2. */
        case 1: found += strcmp(name, "d") == 0 ? 1 : 100; break;
        case 0: found += strcmp(name, "f") == 0 ? 1 : 100; break;
        /* When the kind of an entry cannot be told, the step counts as failed and the total is no
           longer judged. */
        default: status = 0; break;
        }
    }
    om_dir_destroy(dir);
    if (status > 0 && found != 2)
        status = -1;
    return status;
}

/* A request object set up in full and performed against a closed loopback
 * port: refused (111), or 12 when memory ran out on the way. */
static int httpObject(void)
{
    om_http* http = om_https_create();
    int status = 1;
    int result;
    if (!http)
        return 0;
    /* The chain stops at the first setter that fails, and the request is then never performed. */
    if (om_http_set_url(http, "http://127.0.0.1:1/x") != OM_ERROR_NONE ||
        om_http_add_header(http, "X-A: b") != OM_ERROR_NONE ||
        om_http_set_proxy_auth(http, "u", "p") != OM_ERROR_NONE ||
        om_http_set_ca_file(http, "ca.pem") != OM_ERROR_NONE) {
        status = 0;
    } else {
        result = om_http_perform(http);
        /* Any other result, success included, is wrong, and its code is printed to help find the
           cause. */
        status = result == OM_ERROR_CONNECTION_REFUSED ? 1 : result == OM_ERROR_NO_MEMORY ? 0 : -1;
        if (status < 0)
            printf("perform gave %d\n", result);
    }
    om_http_destroy(http);
    return status;
}

int main(int argc, char** argv)
{
    /* Exit code 2 keeps a missing folder argument apart from a wrong result, which gives 1. */
    if (argc < 2)
        return 2;
    report("json parse", jsonParse());
    report("json build", jsonBuild());
    report("string hash", stringHash());
    report("text utilities", textUtilities());
    report("path list", pathList());
    report("pem", pemBlocks());
    report("listing", listing(argv[1]));
    report("http", httpObject());
    om_malloc_uninit();
    return wrong;
}
