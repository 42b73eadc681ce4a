// Headers: parsing the server's document, loading and saving the channel's
// "header.json", and the paths of the channel folder. A header names folders
// (its type, its files' paths) and files, so every name in it must stay
// inside the version folder: "." and ".." are refused like "/". Each place
// in the version folder is one file: a header that lists a place twice is
// refused, whether or not the two records agree on its digest.
#define OM_ASSERT_SOURCE "lumo2/omlumo2_header"
#define OM_LOG_SOURCE "lumo2/omlumo2_header"
#include "clib/lumo2/omlumo2_header.h"

#include "clib/lumo2/omlumo2_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omutf8.h"
#include "om/omutil.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kHeaderFile[] = "header.json";
const char kDownloadStateFile[] = "dnld_state.json";
// A stored header is a server's reply, which is never larger.
const size_t kHeaderLimit = 16u << 20;

om_lumo2_header* createHeader()
{
    auto* header = static_cast<om_lumo2_header*>(om_cmalloc(sizeof(om_lumo2_header)));
    if (!header) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for lumo2 header");
        return nullptr;
    }
    om_list_init(&header->files);
    return header;
}

// Fails the header (NULL) after logging.
om_lumo2_header* fail(om_lumo2_header* header)
{
    om_lumo2_header_destroy(header);
    return nullptr;
}

// Where the record's file lies in its version folder: its path and name.
std::string placeOf(const om_lumo2_file* file)
{
    const char* folders = file->path ? om_path_peek(file->path) : "";
    std::string place = folders ? folders : "";
    if (!place.empty())
        place += '/';
    return place + file->filename;
}

// FNV-1a over the place's text ("<folder>/.../<name>"), a piece at a time.
uint64_t hashOn(uint64_t hash, const char* text)
{
    for (; *text; ++text)
        hash = (hash ^ static_cast<unsigned char>(*text)) * 0x100000001b3ull;
    return hash;
}
const uint64_t kHashStart = 0xcbf29ce484222325ull;

// Each file's record with the hash of its place.
using Places = std::vector<std::pair<uint64_t, const om_lumo2_file*>>;

// The first record whose place another record has too, or NULL: records of
// equal hashes (sorted next to each other) are compared by their places.
const om_lumo2_file* placeListedTwice(Places& places)
{
    std::sort(places.begin(), places.end());
    for (size_t i = 1; i < places.size(); ++i)
        for (size_t j = i; j-- > 0 && places[j].first == places[i].first;)
            if (placeOf(places[i].second) == placeOf(places[j].second))
                return places[i].second;
    return nullptr;
}

bool isDotName(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The file's "path" array, when it has elements: every one a string that
// is a plain folder name.
int readPath(om_json* document, const om_json_node* filenode, om_lumo2_file* file, uint64_t* hash)
{
    const om_json_node* array = nullptr;
    if (om_json_node_fetch_node_const(document, filenode, &array, "path", NULL) != 0 ||
        array->nodetype != OM_JSON_TYPE_ARRAY || !array->children)
        return 0;
    file->path = om_path_create();
    if (!file->path) {
        OM_LOG(OM_LOG_WARNING, "unable to create path context");
        return -1;
    }
    for (const om_json_node* element = array->children; element;
         element = om_json_node_fetch_next_const(document, element)) {
        if (element->nodetype != OM_JSON_TYPE_STRING) {
            OM_LOG(OM_LOG_ERROR, "unable to fetch path name string");
            return -1;
        }
        if (isDotName(element->value.string)) {
            OM_LOG(OM_LOG_ERROR, "path component '%s' is disallowed", element->value.string);
            return -1;
        }
        if (om_path_append(file->path, element->value.string) != 0) {
            OM_LOG(OM_LOG_WARNING, "unable to append path name component");
            return -1;
        }
        *hash = hashOn(hashOn(*hash, element->value.string), "/");
    }
    return 0;
}

// One element of "files" into a new record at the end of the list.
int readFile(om_lumo2_header* header, const om_json_node* filenode, size_t index, Places& places)
{
    om_lumo2_file* file = om_lumo2_file_create();
    if (!file) {
        OM_LOG(OM_LOG_WARNING, "unable to create lumo2 file context");
        return -1;
    }
    om_list_append(&header->files, reinterpret_cast<om_list_entry*>(file));
    om_json* document = header->document;
    const char* name = nullptr;
    if (om_json_node_fetch_string(document, filenode, &name, "filename", NULL) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to fetch filename field from the json header");
        return -1;
    }
    if (!(file->filename = om_strdup(name))) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for lumo2 file context");
        return -1;
    }
    if (om_lumo2_header_verify_filename(file->filename) != 0) {
        OM_LOG(OM_LOG_ERROR, "filename '%s' contains path separators which is not allowed", file->filename);
        return -1;
    }
    int size = 0;
    if (om_json_node_fetch_int(document, filenode, &size, "size", NULL) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to fetch size field from the json header");
        return -1;
    }
    // Every bound on what a file may take on disk (the bytes of an entry,
    // of a decompressed stream, of a patch and of its result) is this size;
    // the format holds it in 32 signed bits, and a negative one bounds
    // nothing.
    if (size < 0) {
        OM_LOG(OM_LOG_ERROR, "file '%s' has an invalid size %d", file->filename, size);
        return -1;
    }
    file->size = size;
    uint64_t hash = kHashStart;
    if (readPath(document, filenode, file, &hash) != 0)
        return -1;
    places.emplace_back(hashOn(hash, file->filename), file);
    const char* digest = nullptr;
    if (om_json_node_fetch_string(document, filenode, &digest, "sha256", NULL) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to fetch sha256 field from the json header");
        return -1;
    }
    if (!(file->sha256 = om_strdup(digest))) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for lumo2 file context");
        return -1;
    }
    // One record per file: a header may list hundreds of thousands.
    OM_LOG(OM_LOG_DEBUG, "file #%lu: filename %s, size %lu, sha256 %s", static_cast<unsigned long>(index),
           file->filename, static_cast<unsigned long>(file->size), file->sha256);
    return 0;
}

// The header stored at path (or, with `backup`, at "<path>.bak" when path
// cannot be opened), or NULL.
om_lumo2_header* readHeader(om_lumo2* lumo2, const char* path, bool backup)
{
    void* text = nullptr;
    const int loaded = backup ? om_beneath_load_with_backup(lumo2->datadir, path, kHeaderLimit, &text, nullptr)
                              : om_beneath_load(lumo2->datadir, path, kHeaderLimit, &text, nullptr);
    if (loaded != 0)
        return nullptr;
    om_lumo2_header* header = om_lumo2_header_parse(static_cast<const char*>(text));
    if (!header)
        OM_LOG(OM_LOG_WARNING, "parsing failed for '%s'", path);
    om_free(text);
    return header;
}

} // namespace

om_lumo2_header* om_lumo2_header_parse(const char* json)
{
    OM_ASSERT(json != NULL);
    om_lumo2_header* header = createHeader();
    if (!header) {
        OM_LOG(OM_LOG_WARNING, "unable to create lumo2 header context");
        return nullptr;
    }
    if (!(header->document = om_json_create())) {
        OM_LOG(OM_LOG_WARNING, "unable to create json context");
        return fail(header);
    }
    if (!(header->text = om_strdup(json))) {
        OM_LOG(OM_LOG_WARNING, "unable to copy the json string");
        return fail(header);
    }
    om_json* document = header->document;
    if (om_json_parse(document, header->text) != 0) {
        OM_LOG(OM_LOG_WARNING, "parsing json response failed");
        return fail(header);
    }
    if (om_json_fetch_string(document, &header->type, "type", NULL) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to fetch type field from header");
        return fail(header);
    }
    // The type names the channel's folder.
    if (om_lumo2_check_channel_name(header->type) != 0)
        return fail(header);
    if (om_json_fetch_int64(document, &header->version, "version", NULL) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to fetch version field from header");
        return fail(header);
    }
    if (!(header->versiontext = om_i64tostr(header->version))) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for version string");
        return fail(header);
    }
    if (om_json_fetch_string(document, &header->title, "title", NULL) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to fetch title field from header");
        return fail(header);
    }
    if (om_json_fetch_string(document, &header->cookie, "cookie", NULL) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to fetch cookie field from header");
        return fail(header);
    }
    OM_LOG(OM_LOG_DEBUG, "type %s", header->type);
    OM_LOG(OM_LOG_DEBUG, "version %s", header->versiontext);
    OM_LOG(OM_LOG_DEBUG, "title %s", header->title);
    OM_LOG(OM_LOG_DEBUG, "cookie %s", header->cookie);
    const om_json_node* files = nullptr;
    if (om_json_fetch_node_const(document, &files, "files", NULL) != 0) {
        OM_LOG(OM_LOG_WARNING, "no files array in the json header");
        return fail(header);
    }
    // One walk along the array: a header of a few hundred thousand files is
    // parsed while the machine-wide update lock is held.
    const om_json_node* first = files->nodetype == OM_JSON_TYPE_ARRAY ? files->children : nullptr;
    size_t count = 0;
    for (const om_json_node* node = first; node; node = om_json_node_fetch_next_const(document, node))
        ++count;
    Places places;
    try {
        places.reserve(count);
    } catch (const std::bad_alloc&) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for lumo2 header file list");
        return fail(header);
    }
    size_t index = 0;
    for (const om_json_node* filenode = first; filenode;
         filenode = om_json_node_fetch_next_const(document, filenode), ++index) {
        if (readFile(header, filenode, index, places) != 0)
            return fail(header);
    }
    // Two records of one place would be two files in one: whichever content
    // is written last, the other record never verifies again.
    try {
        if (const om_lumo2_file* twice = placeListedTwice(places)) {
            OM_LOG(OM_LOG_ERROR, "file '%s' is listed more than once in the header", placeOf(twice).c_str());
            return fail(header);
        }
    } catch (const std::bad_alloc&) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for lumo2 header file list");
        return fail(header);
    }
    OM_LOG(OM_LOG_DEBUG, "end of files in the header");
    return header;
}

void om_lumo2_header_destroy(om_lumo2_header* header)
{
    OM_ASSERT(header != NULL);
    om_free(header->versiontext);
    if (header->document)
        om_json_destroy(header->document);
    om_free(header->text);
    while (header->files.first) {
        auto* file = reinterpret_cast<om_lumo2_file*>(header->files.first);
        om_list_remove(&header->files, header->files.first);
        om_lumo2_file_destroy(file);
    }
    om_free(header);
}

om_lumo2_header* om_lumo2_header_load(om_lumo2* lumo2, const char* channel)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    char* path = om_lumo2_header_name(lumo2, channel);
    if (!path) {
        OM_LOG(OM_LOG_WARNING, "unable to fetch the header path name");
        return nullptr;
    }
    om_lumo2_header* header = readHeader(lumo2, path, true);
    om_free(path);
    return header;
}

om_lumo2_header* om_lumo2_header_read(om_lumo2* lumo2, const char* path)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(path != NULL);
    return readHeader(lumo2, path, false);
}

int om_lumo2_header_save(om_lumo2* lumo2, om_lumo2_header* header)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(header != NULL);
    char* path = om_lumo2_header_name(lumo2, header->type);
    if (!path) {
        OM_LOG(OM_LOG_WARNING, "unable to fetch the header path name");
        return OM_ERROR_NO_MEMORY;
    }
    int result = OM_ERROR_NONE;
    if (om_beneath_save_with_backup(lumo2->datadir, path, header->text, std::strlen(header->text)) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to store header information for channel '%s'", header->type);
        result = OM_ERROR_WRITE;
    }
    om_free(path);
    return result;
}

char* om_lumo2_header_path(om_lumo2* lumo2, const char* channel, const char* filename)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    OM_ASSERT(filename != NULL);
    const char separator = om_utf8dir_separator()[0];
    char* path = om_strdupf("%s%c%s%c%s", lumo2->datadir, separator, channel, separator, filename);
    if (!path)
        OM_LOG(OM_LOG_WARNING, "not enough memory for channel file path name");
    return path;
}

char* om_lumo2_header_name(om_lumo2* lumo2, const char* channel)
{
    return om_lumo2_header_path(lumo2, channel, kHeaderFile);
}

char* om_lumo2_dnldstate_name(om_lumo2* lumo2, const char* channel)
{
    return om_lumo2_header_path(lumo2, channel, kDownloadStateFile);
}

int om_lumo2_header_verify_filename(const char* filename)
{
    OM_ASSERT(filename != NULL);
    if (*filename == '\0') {
        OM_LOG(OM_LOG_ERROR, "file name cannot be empty");
        return -1;
    }
    if (std::strchr(filename, '/')) {
        OM_LOG(OM_LOG_ERROR, "file name '%s' must not contain a slash", filename);
        return -1;
    }
    // "." and ".." would name the version folder or the channel folder.
    if (isDotName(filename)) {
        OM_LOG(OM_LOG_ERROR, "file name '%s' names a folder", filename);
        return -1;
    }
    return 0;
}
