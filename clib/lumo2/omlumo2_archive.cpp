// The "LUMO2AR1" archive reader (the transfer is omlumo2_transfer). It is the
// HTTP body callback: a state machine (1 HTTP status, 2 entry header, 3
// entry name, 4 entry stream) that takes the body in chunks of any size,
// wherever they split headers, names or streams, and writes each entry
// straight to its file in the version folder, hashing it on the way.
//
// Everything in an archive is outside input. A stream may not be negative;
// an entry that would write its file past its header size, or a patch
// longer than any patch of its file can be, is refused: its partial file is
// removed and the transfer ends there with 214, without reading the rest of
// the entry (which may never end), so that the files are completed and
// fetched singly. An entry whose declared size does not fit the room the
// disk has left (omlumo2_space) is refused with 28 before anything of it is
// written, and every write is held to that room. A failed write ends the
// transfer at once and removes the entry's partial file (a full disk does
// not stay full); a file whose digest or size is wrong is removed as soon as
// it is checked. The transfer, not the reader, decides what a resumed body
// that does not fit its range request means.
#define OM_ASSERT_SOURCE "lumo2/omlumo2"
#define OM_LOG_SOURCE "lumo2/omlumo2"
#include "clib/lumo2/ombspatch.h"
#include "clib/lumo2/ombzip2.h"
#include "clib/lumo2/omlumo2_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omfile.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omsha256.h"
#include "om/omstring.h"
#include "om/omutf8.h"
#include "om/omutil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

const uint32_t kStateStatus = 1;
const uint32_t kStateHeader = 2;
const uint32_t kStateName = 3;
const uint32_t kStateStream = 4;
const size_t kEntryHeaderLength = 28;
const char kMagic[] = "LUMO2AR1";
const unsigned char kTagPlain[8] = {'P', 'L', 'A', 'I', 'N', 0, 0, 0};
const unsigned char kTagBzip2[8] = {'B', 'Z', 'I', 'P', '2', 0, 0, 0};
const unsigned char kTagBsdiff40[8] = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};

bool fromPeer(const om_lumo2_download* download)
{
    return download->source == OM_LUMO2_SOURCE_LANECHO;
}

int64_t om_lumo2_get_int_64_be(const unsigned char* bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return static_cast<int64_t>(value);
}

uint32_t om_lumo2_get_uint_32_be(const unsigned char* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

uint32_t om_lumo2_get_stream_encoding(const unsigned char* tag)
{
    if (std::memcmp(tag, kTagPlain, 8) == 0)
        return OM_LUMO2_STREAM_ENCODING_PLAIN;
    if (std::memcmp(tag, kTagBzip2, 8) == 0)
        return OM_LUMO2_STREAM_ENCODING_BZIP2;
    if (std::memcmp(tag, kTagBsdiff40, 8) == 0)
        return OM_LUMO2_STREAM_ENCODING_BSDIFF40;
    return OM_LUMO2_STREAM_ENCODING_NONE;
}

const char* encodingName(uint32_t encoding)
{
    switch (encoding) {
    case OM_LUMO2_STREAM_ENCODING_PLAIN:
        return "plain";
    case OM_LUMO2_STREAM_ENCODING_BZIP2:
        return "bzip2";
    default:
        return "bsdiff40";
    }
}

int64_t om_lumo2_lumo2ar1_entry_size(const om_lumo2_download* download)
{
    return static_cast<int64_t>(kEntryHeaderLength + download->namelength) + download->entrylength;
}

// 0 for a good entry header, else 22 (logged).
int om_lumo2_lumo2ar1_header_parse(om_lumo2_download* download)
{
    const unsigned char* h = download->entryheader;
    if (std::memcmp(h, kMagic, 8) != 0) {
        OM_LOG(OM_LOG_ERROR, "invalid magic 0x%02x%02x%02x%02x%02x%02x%02x%02x", h[0], h[1], h[2], h[3], h[4], h[5],
               h[6], h[7]);
        return OM_ERROR_INVALID_ARGUMENT;
    }
    OM_LOG(OM_LOG_DEBUG, "magic '%s' ok", kMagic);
    const int64_t length = om_lumo2_get_int_64_be(h + 8);
    // Refused before any of its stream is read.
    if (length < 0) {
        OM_LOG(OM_LOG_ERROR, "invalid stream length %lld", static_cast<long long>(length));
        return OM_ERROR_INVALID_ARGUMENT;
    }
    download->entrylength = length;
    download->streamleft = length;
    download->streamencoding = om_lumo2_get_stream_encoding(h + 16);
    if (download->streamencoding == OM_LUMO2_STREAM_ENCODING_NONE) {
        OM_LOG(OM_LOG_ERROR, "unrecognized stream encoding 0x%02x%02x%02x%02x%02x%02x%02x%02x", h[16], h[17], h[18],
               h[19], h[20], h[21], h[22], h[23]);
        return OM_ERROR_INVALID_ARGUMENT;
    }
    OM_LOG(OM_LOG_DEBUG, "stream encoding is %s", encodingName(download->streamencoding));
    const uint32_t namelength = om_lumo2_get_uint_32_be(h + 24);
    OM_LOG(OM_LOG_DEBUG, "file name length %lu", static_cast<unsigned long>(namelength));
    if (namelength == 0) {
        OM_LOG(OM_LOG_ERROR, "zero file name length is invalid");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    if (namelength > OM_LUMO2_MAXFILENAMELEN) {
        OM_LOG(OM_LOG_ERROR, "file name length %lu exceeds the maximum allowed (%u)",
               static_cast<unsigned long>(namelength), OM_LUMO2_MAXFILENAMELEN);
        return OM_ERROR_INVALID_ARGUMENT;
    }
    download->namelength = namelength;
    return OM_ERROR_NONE;
}

size_t om_lumo2_lumo2ar1_read_header(om_lumo2_download* download, const unsigned char* bytes, size_t count,
                                     int* error)
{
    const size_t take = std::min(count, kEntryHeaderLength - download->readcount);
    std::memcpy(download->entryheader + download->readcount, bytes, take);
    download->readcount += take;
    if (download->readcount < kEntryHeaderLength)
        return take;
    OM_LOG(OM_LOG_DEBUG, "header complete");
    if ((*error = om_lumo2_lumo2ar1_header_parse(download)) != OM_ERROR_NONE)
        return take;
    download->state = kStateName;
    download->readcount = 0;
    ++download->entriesseen;
    if (fromPeer(download) && download->streamencoding != OM_LUMO2_STREAM_ENCODING_PLAIN) {
        OM_LOG(OM_LOG_WARNING, "PLAIN encoding is expected only");
        *error = OM_ERROR_INVALID_ARGUMENT;
    } else if ((fromPeer(download) || !download->lumo2->combineddiff) &&
               download->entriesseen > download->filecount) {
        OM_LOG(OM_LOG_WARNING, "exceeded files limit %lu (max expected: %lu)",
               static_cast<unsigned long>(download->entriesseen), static_cast<unsigned long>(download->filecount));
        *error = OM_ERROR_INVALID_ARGUMENT;
    }
    return take;
}

// The record a "PLAIN" or "BZIP2" entry writes, or NULL to skip it.
om_lumo2_file* resolveWhole(om_lumo2_download* download, int* error)
{
    const bool plain = download->streamencoding == OM_LUMO2_STREAM_ENCODING_PLAIN;
    om_lumo2_file* file = om_lumo2_header_fetch_file(download->header, download->name);
    if (!file) {
        if (fromPeer(download)) {
            OM_LOG(OM_LOG_WARNING,
                   "the update archive contains a plain file named '%s' that is not present in the update header "
                   "information",
                   download->name);
            *error = OM_ERROR_INVALID_ARGUMENT;
            return nullptr;
        }
        OM_LOG(10,
               plain ? "the update archive contains a plain file named '%s' that is not present in the update header "
                       "information"
                     : "the update archive contains a bzip2 file named '%s' that is not present in the update header "
                       "information",
               download->name);
        file = om_lumo2_add_intermediate_file(download, download->name);
        if (!file)
            return nullptr;
    }
    if (fromPeer(download) && file->size != download->entrylength) {
        OM_LOG(OM_LOG_WARNING, "Got unexpected file '%s' size %lu (expected %lu)", download->name,
               static_cast<unsigned long>(download->entrylength), static_cast<unsigned long>(file->size));
        *error = OM_ERROR_INVALID_ARGUMENT;
        return nullptr;
    }
    return file;
}

// The record a "BSDIFF40" entry builds (HASH1 of "HASH1_from_HASH2"), or
// NULL to skip it.
om_lumo2_file* resolvePatch(om_lumo2_download* download, int* error)
{
    OM_LOG(OM_LOG_DEBUG, "filename '%s'", download->name);
    const char* underscore = std::strchr(download->name, '_');
    if (!underscore) {
        OM_LOG(OM_LOG_ERROR, "The filename '%s' is not in format HASH1_from_HASH2", download->name);
        return nullptr;
    }
    char* target = om_strndup(download->name, static_cast<size_t>(underscore - download->name));
    if (!target) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the destination file name");
        *error = OM_ERROR_NO_MEMORY;
        return nullptr;
    }
    om_lumo2_file* file = om_lumo2_header_fetch_file(download->header, target);
    if (!file) {
        OM_LOG(10,
               "the update archive contains a bsdiff40 patch to a file named '%s' that is not present in the update "
               "header information",
               target);
        file = om_lumo2_add_intermediate_file(download, target);
    }
    om_free(target);
    return file;
}

// Opens the entry's output: its place in the version folder, or the
// channel's "patch.bsdiff" for a patch.
int openOutput(om_lumo2_download* download)
{
    om_lumo2* lumo2 = download->lumo2;
    const char separator = om_utf8dir_separator()[0];
    const bool patch = download->streamencoding == OM_LUMO2_STREAM_ENCODING_BSDIFF40;
    char* path = patch ? om_strdupf("%s%c%s%cpatch.bsdiff", lumo2->datadir, separator, download->header->type,
                                    separator)
                       : om_lumo2_file_path(lumo2, download->header, download->file);
    if (!path) {
        OM_LOG(OM_LOG_WARNING,
               patch ? "not enough memory for bsdiff file path name" : "not enough memory for update file path name");
        return OM_ERROR_NO_MEMORY;
    }
    download->pathname = path;
    OM_LOG(OM_LOG_DEBUG, "output file path '%s'", path);
    // Made anew (with its folders), never written through whatever entry
    // was there.
    if (!(download->outputfile = om_lumo2_create_file(lumo2, path))) {
        OM_LOG(OM_LOG_WARNING, "unable to create output file '%s'", path);
        return OM_ERROR_WRITE;
    }
    return OM_ERROR_NONE;
}

// Closes the entry's output: 0, or 28 / 203 when its last bytes did not
// reach the disk.
int closeOutput(om_lumo2_download* download)
{
    if (!download->outputfile)
        return OM_ERROR_NONE;
    errno = 0;
    const int closed = om_file_close(download->outputfile);
    download->outputfile = nullptr;
    if (closed == 0)
        return OM_ERROR_NONE;
    const int error = errno == ENOSPC ? OM_ERROR_NO_SPACE : OM_ERROR_WRITE;
    OM_LOG(OM_LOG_WARNING, "unable to finish writing '%s', error %d (%s)", download->pathname, error,
           om_error_string(error));
    return error;
}

// An entry that cannot give its file ends the transfer: reading on could
// only take bandwidth (its stream may never end), and the file stays
// unverified for the completion and the single-file fetch.
int refuseEntry(om_lumo2_download* download)
{
    om_lumo2_lumo2ar1_discard(download);
    return OM_ERROR_INCOMPLETE;
}

// A whole file has come in: finish its digest and check it.
int finishWhole(om_lumo2_download* download)
{
    OM_LOG(OM_LOG_DEBUG, "end of stream reached");
    int error = closeOutput(download);
    om_sha256_finalize(download->sha256);
    // A refused file is removed by the check; a peer's ends the transfer.
    if (error == OM_ERROR_NONE && om_lumo2_sha256_verify(download, download->file) != 0 && fromPeer(download))
        error = OM_ERROR_INVALID_ARGUMENT;
    om_lumo2_update_progress(download->lumo2);
    om_lumo2_lumo2ar1_cleanup(download);
    return error;
}

// Whether count more bytes would take the file past its header size; then
// the entry's rest is skipped.
bool exceedsSize(om_lumo2_download* download, size_t count)
{
    const int64_t size = download->file->size;
    if (download->filebytes + static_cast<int64_t>(count) <= size)
        return false;
    OM_LOG(OM_LOG_ERROR, "the output file is exceeding its size, %lu > %lu",
           static_cast<unsigned long>(download->filebytes + static_cast<int64_t>(count)),
           static_cast<unsigned long>(size));
    return true;
}

// Written bytes count as the file's bytes and as progress.
void account(om_lumo2_download* download, const void* data, size_t written)
{
    om_sha256_update(download->sha256, data, written);
    download->filebytes += static_cast<int64_t>(written);
    om_lumo2_progress_increase_transferred(download->lumo2->progress, static_cast<int64_t>(written));
    om_lumo2_update_progress(download->lumo2);
}

size_t om_lumo2_lumo2ar1_read_stream_plain(om_lumo2_download* download, const unsigned char* bytes, size_t count,
                                           int* error)
{
    OM_LOG(OM_LOG_DEBUG, "count %lu, left %lu", static_cast<unsigned long>(count),
           static_cast<unsigned long>(download->streamleft));
    if (exceedsSize(download, count)) {
        *error = refuseEntry(download);
        return count;
    }
    int werror = OM_ERROR_NONE;
    const size_t written =
        om_lumo2_write_file_within_space(download->lumo2, download->outputfile, bytes, count, download->pathname, &werror);
    account(download, bytes, written);
    OM_LOG(OM_LOG_DEBUG, "left %lu, datalen %lu, result %lu, i64 %ld, streamleft %ld",
           static_cast<unsigned long>(count - written), static_cast<unsigned long>(count),
           static_cast<unsigned long>(written), static_cast<long>(download->filebytes),
           static_cast<long>(download->streamleft));
    if (written < count) {
        OM_LOG(OM_LOG_WARNING, "writing file failed, error %d (%s)", werror, om_error_string(werror));
        om_lumo2_lumo2ar1_discard(download);
        *error = werror;
        return count;
    }
    if (static_cast<int64_t>(count) == download->streamleft)
        *error = finishWhole(download);
    return count;
}

size_t om_lumo2_lumo2ar1_store_cb(om_bzip2* ombzip2, const void* data, size_t count, void* context)
{
    auto* download = static_cast<om_lumo2_download*>(context);
    if (download->oversized || exceedsSize(download, count)) {
        // A stream that decompresses beyond its file's size is stopped here,
        // before it reaches the disk.
        download->oversized = 1;
        om_bzip2_set_error(ombzip2, OM_ERROR_WRITE);
        return 0;
    }
    int error = OM_ERROR_NONE;
    const size_t written =
        om_lumo2_write_file_within_space(download->lumo2, download->outputfile, data, count, download->pathname, &error);
    if (written < count) {
        // The decoder stops at the first write the disk refuses.
        OM_LOG(OM_LOG_WARNING, "writing file failed, error %d (%s)", error, om_error_string(error));
        om_bzip2_set_error(ombzip2, static_cast<uint32_t>(error));
    }
    account(download, data, written);
    if (written > 0 && written < count)
        OM_LOG(OM_LOG_WARNING, "short write, %lu bytes out of %lu written", static_cast<unsigned long>(written),
               static_cast<unsigned long>(count));
    return written;
}

size_t om_lumo2_lumo2ar1_read_stream_bzip2(om_lumo2_download* download, const unsigned char* bytes, size_t count,
                                           int* error)
{
    OM_LOG(OM_LOG_DEBUG, "count %lu, bz2left %lu", static_cast<unsigned long>(count),
           static_cast<unsigned long>(download->streamleft));
    size_t done = 0;
    uint32_t code = OM_ERROR_NONE;
    while (done < count) {
        const size_t used = om_bzip2_write(download->bzip2, bytes + done, count - done);
        done += used;
        code = om_bzip2_get_error(download->bzip2);
        OM_LOG(OM_LOG_DEBUG, "bz2left %lu, datalen %lu, result %lu, i64 %ld, streamleft %ld",
               static_cast<unsigned long>(count - done), static_cast<unsigned long>(count),
               static_cast<unsigned long>(used), static_cast<long>(download->filebytes),
               static_cast<long>(download->streamleft));
        if (download->oversized) {
            *error = refuseEntry(download);
            return count;
        }
        if (code != OM_ERROR_NONE)
            break;
    }
    if (code != OM_ERROR_NONE && code != OM_ERROR_END_OF_FILE) {
        om_lumo2_lumo2ar1_discard(download);
        *error = static_cast<int>(code);
        return done;
    }
    if (done < count) {
        OM_LOG(OM_LOG_WARNING, "%lu bytes follow the end of the bzip2 stream", static_cast<unsigned long>(count - done));
        om_lumo2_lumo2ar1_discard(download);
        *error = OM_ERROR_END_OF_FILE;
        return done;
    }
    if (static_cast<int64_t>(done) < download->streamleft)
        return done;
    OM_LOG(OM_LOG_DEBUG, "end of stream reached");
    if (code != OM_ERROR_END_OF_FILE) {
        OM_LOG(8, "expected to get OM_ERROR_END_OF_FILE but got error %d (%s)", static_cast<int>(code),
               om_error_string(static_cast<int>(code)));
        *error = static_cast<int>(code);
    }
    const int closed = closeOutput(download);
    if (*error == OM_ERROR_NONE)
        *error = closed;
    om_sha256_finalize(download->sha256);
    if (closed == OM_ERROR_NONE)
        om_lumo2_sha256_verify(download, download->file);
    om_lumo2_update_progress(download->lumo2);
    om_lumo2_lumo2ar1_cleanup(download);
    return done;
}

// The room check of a patch's new file (om_bspatch_write_check).
int spaceForPatch(size_t count, void* context)
{
    auto* download = static_cast<om_lumo2_download*>(context);
    return om_lumo2_space_check(download->lumo2, static_cast<int64_t>(count), 0,
                                download->file ? download->file->filename : nullptr);
}

// Applies the stored patch to the old file named by HASH2: an error only
// for what ends the transfer (memory, a missing previous header, a patched
// file that does not verify).
int applyPatch(om_lumo2_download* download, const char* patchpath)
{
    om_lumo2* lumo2 = download->lumo2;
    om_lumo2_file* file = download->file;
    om_bspatch* bspatch = om_bspatch_create();
    if (!bspatch) {
        OM_LOG(OM_LOG_WARNING, "unable to create ombspatch context");
        return OM_ERROR_NO_MEMORY;
    }
    int error = OM_ERROR_NONE;
    const char* underscore = std::strrchr(download->name, '_');
    om_lumo2_header* oldheader = download->previous;
    om_lumo2_file* old = nullptr;
    char* oldpath = nullptr;
    char* newpath = nullptr;
    if (!download->previous) {
        OM_LOG(OM_LOG_ERROR, "the bsdiff contents refer to previous files but there is no previous header present");
        error = OM_ERROR_INVALID_ARGUMENT;
    } else if (!underscore) {
        OM_LOG(OM_LOG_ERROR, "the bsdiff file name '%s' does not contain an underscore", download->name);
        error = OM_ERROR_INVALID_ARGUMENT;
    } else {
        const char* hash2 = underscore + 1;
        OM_LOG(OM_LOG_DEBUG, "The old file sha256 is '%s'", hash2);
        old = om_lumo2_header_fetch_file(download->previous, hash2);
        if (!old) {
            oldheader = download->header;
            old = om_lumo2_fetch_intermediate_file(download, hash2);
        }
        if (!old)
            OM_LOG(OM_LOG_ERROR, "unable to find the sha256 name '%s' in headers", hash2);
    }
    if (old) {
        if (!(oldpath = om_lumo2_file_path(lumo2, oldheader, old))) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for the patch old file name");
            error = OM_ERROR_NO_MEMORY;
        } else if (!(newpath = om_lumo2_file_path(lumo2, download->header, file))) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for the patch new file name");
            error = OM_ERROR_NO_MEMORY;
        } else {
            OM_LOG(OM_LOG_DEBUG, "The old name is '%s'", oldpath);
            if (om_lumo2_make_folders(lumo2, newpath) != 0) {
                OM_LOG(OM_LOG_WARNING, "unable to create needed directories for the new file '%s'", newpath);
                error = OM_ERROR_GENERIC;
            }
        }
    }
    if (old && error == OM_ERROR_NONE) {
        int patched = -1;
        if (std::strcmp(oldpath, newpath) == 0) {
            // Writing the new file would destroy the old one it reads.
            OM_LOG(OM_LOG_WARNING, "the patch for '%s' reads and writes the same file, not applied", newpath);
        } else {
            // The result must have the header's size: nothing larger is built,
            // and nothing beyond the room the disk has left.
            om_bspatch_set_size_limit(bspatch, std::max<int64_t>(file->size, 0));
            om_bspatch_set_write_check(bspatch, spaceForPatch, download);
            om_bspatch_set_folder(bspatch, lumo2->datadir);
            patched = om_bspatch_patch_utf8(bspatch, oldpath, newpath, patchpath);
            // What a failed patch wrote is no file of the version.
            if (patched != 0 && om_lumo2_delete_file(lumo2, newpath) != 0 && errno != ENOENT)
                OM_LOG(OM_LOG_WARNING, "unable to delete the partial file '%s', error:%d", newpath, errno);
        }
        if (patched != 0 && om_bspatch_write_error(bspatch) != OM_ERROR_NONE) {
            // The disk, not the patch, failed: the next entry would fail alike.
            error = om_bspatch_write_error(bspatch);
            OM_LOG(OM_LOG_WARNING, "patching file '%s' from '%s' failed, error %d (%s)", newpath, oldpath, error,
                   om_error_string(error));
        } else if (patched != 0) {
            OM_LOG(8, "patching file '%s' from '%s' failed, continue anyway", newpath, oldpath);
        } else {
            om_free(download->pathname);
            download->pathname = newpath;
            newpath = nullptr;
            error = om_lumo2_sha256_calculate_verify(download, file);
            if (error != OM_ERROR_NONE)
                OM_LOG(OM_LOG_WARNING, "unable to verify file %s, error %d (%s)", download->pathname, error,
                       om_error_string(error));
            else
                om_lumo2_progress_reset_transferred(lumo2->progress);
        }
    }
    om_free(newpath);
    om_free(oldpath);
    om_bspatch_destroy(bspatch);
    return error;
}

size_t om_lumo2_lumo2ar1_read_stream_bsdiff40(om_lumo2_download* download, const unsigned char* bytes, size_t count,
                                              int* error)
{
    if (count > 0) {
        int werror = OM_ERROR_NONE;
        if (om_lumo2_write_file_within_space(download->lumo2, download->outputfile, bytes, count, download->pathname,
                                             &werror) < count) {
            OM_LOG(OM_LOG_WARNING, "write error %d (%s)", werror, om_error_string(werror));
            // The rest of the entry would fail the same way; the partial
            // patch only takes space.
            om_lumo2_lumo2ar1_discard(download);
            *error = werror;
            return count;
        }
    }
    if (static_cast<int64_t>(count) < download->streamleft)
        return count;
    OM_LOG(OM_LOG_DEBUG, "end of stream reached");
    const int closed = closeOutput(download);
    if (closed != OM_ERROR_NONE) {
        om_lumo2_lumo2ar1_discard(download);
        *error = closed;
        return count;
    }
    char* patchpath = download->pathname;
    download->pathname = nullptr;
    *error = applyPatch(download, patchpath);
    if (om_lumo2_delete_file(download->lumo2, patchpath) != 0)
        OM_LOG(OM_LOG_WARNING, "unable to delete the temporary patch file '%s'", patchpath);
    om_free(patchpath);
    om_lumo2_lumo2ar1_cleanup(download);
    return count;
}

// An entry without stream bytes is complete as soon as its name is.
int finishEmpty(om_lumo2_download* download)
{
    int error = OM_ERROR_NONE;
    if (download->streamencoding == OM_LUMO2_STREAM_ENCODING_BSDIFF40)
        om_lumo2_lumo2ar1_read_stream_bsdiff40(download, nullptr, 0, &error);
    else if (download->file)
        error = finishWhole(download);
    return error;
}

size_t om_lumo2_lumo2ar1_read_filename(om_lumo2_download* download, const unsigned char* bytes, size_t count,
                                       int* error)
{
    const size_t take = std::min(count, download->namelength - download->readcount);
    std::memcpy(download->name + download->readcount, bytes, take);
    download->readcount += take;
    if (download->readcount < download->namelength)
        return take;
    download->name[download->namelength] = '\0';
    OM_LOG(OM_LOG_DEBUG, "filename '%s' read complete", download->name);
    om_lumo2_file* file = nullptr;
    if (download->streamencoding == OM_LUMO2_STREAM_ENCODING_BSDIFF40)
        file = resolvePatch(download, error);
    else
        file = resolveWhole(download, error);
    if (file && file->verified) {
        // Written and checked already; a second write (also a patch) could
        // only spoil it.
        OM_LOG(10, "file '%s' has already been verified, skipping", file->sha256);
        file = nullptr;
    }
    if (file && download->streamencoding == OM_LUMO2_STREAM_ENCODING_BSDIFF40 &&
        download->entrylength > om_bspatch_largest_patch(file->size)) {
        // Stored whole before it is applied: the patch is bounded by its
        // file's size as the other kinds are, and refused like them before
        // any of it is stored.
        OM_LOG(OM_LOG_ERROR, "the patch '%s' of %lld bytes is longer than any patch of a file of %lld bytes",
               download->name, static_cast<long long>(download->entrylength), static_cast<long long>(file->size));
        *error = OM_ERROR_INCOMPLETE;
    }
    // The file (and a patch, which is stored before it builds the file)
    // must fit the room the disk has left before anything of it is written.
    if (file && *error == OM_ERROR_NONE) {
        const int64_t stored = download->streamencoding == OM_LUMO2_STREAM_ENCODING_BSDIFF40 ? download->entrylength : 0;
        *error = om_lumo2_space_check(download->lumo2, std::max<int64_t>(file->size, 0) + stored, stored ? 2 : 1,
                                      file->filename);
    }
    if (*error != OM_ERROR_NONE)
        return take;
    download->state = kStateStream;
    download->readcount = 0;
    if (!file) {
        download->streamencoding = OM_LUMO2_STREAM_ENCODING_SKIP;
    } else {
        download->file = file;
        om_sha256_init(download->sha256);
        // An empty bzip2 stream is an empty file.
        if (download->streamencoding == OM_LUMO2_STREAM_ENCODING_BZIP2 && download->entrylength == 0)
            download->streamencoding = OM_LUMO2_STREAM_ENCODING_PLAIN;
        if (download->streamencoding == OM_LUMO2_STREAM_ENCODING_BZIP2 && !(download->bzip2 = om_bzip2_create())) {
            OM_LOG(OM_LOG_WARNING, "unable to create bzip2 decompression context");
            download->file = nullptr;
            *error = OM_ERROR_NO_MEMORY;
            return take;
        }
        if ((*error = openOutput(download)) != OM_ERROR_NONE)
            return take;
        if (download->bzip2 &&
            om_bzip2_decompress_to_callback(download->bzip2, om_lumo2_lumo2ar1_store_cb, download) != 0) {
            OM_LOG(OM_LOG_WARNING, "unable to start decompression to file '%s'", download->pathname);
            *error = OM_ERROR_GENERIC;
            return take;
        }
        download->filebytes = 0;
        om_lumo2_progress_reset_transferred(download->lumo2->progress);
    }
    if (download->entrylength == 0) {
        *error = finishEmpty(download);
        download->state = kStateHeader;
        if (*error == OM_ERROR_NONE)
            download->handled += om_lumo2_lumo2ar1_entry_size(download);
    }
    return take;
}

size_t om_lumo2_lumo2ar1_read_stream(om_lumo2_download* download, const unsigned char* bytes, size_t count,
                                     int* error)
{
    const size_t chunk = static_cast<uint64_t>(download->streamleft) < count ? static_cast<size_t>(download->streamleft)
                                                                             : count;
    size_t used = chunk;
    switch (download->streamencoding) {
    case OM_LUMO2_STREAM_ENCODING_SKIP:
        break;
    case OM_LUMO2_STREAM_ENCODING_PLAIN:
        used = om_lumo2_lumo2ar1_read_stream_plain(download, bytes, chunk, error);
        break;
    case OM_LUMO2_STREAM_ENCODING_BZIP2:
        used = om_lumo2_lumo2ar1_read_stream_bzip2(download, bytes, chunk, error);
        break;
    case OM_LUMO2_STREAM_ENCODING_BSDIFF40:
        used = om_lumo2_lumo2ar1_read_stream_bsdiff40(download, bytes, chunk, error);
        break;
    default:
        OM_LOG(OM_LOG_ERROR, "unhandled stream encoding %u", download->streamencoding);
        *error = OM_ERROR_WRITE;
        break;
    }
    OM_ASSERT(static_cast<int64_t>(used) <= download->streamleft);
    download->streamleft -= static_cast<int64_t>(used);
    if (download->streamleft == 0) {
        download->state = kStateHeader;
        if (*error == OM_ERROR_NONE)
            download->handled += om_lumo2_lumo2ar1_entry_size(download);
    }
    return used;
}

// The first body bytes: the status, and whether the body is the range asked
// for. A server that ignores the range sends the whole archive (read from
// its start); one that sends another range cannot be followed.
int checkStatus(om_lumo2_download* download)
{
    const int status = om_http_get_status_code(download->http);
    if (status == 200) {
        if (download->resumedfrom > 0) {
            OM_LOG(10, "the server sent the whole archive instead of the bytes from %lld on, reading it from the start",
                   static_cast<long long>(download->resumedfrom));
            download->handled = 0;
            download->expectedbytes = download->announced;
            download->resumedfrom = 0;
        }
        return OM_ERROR_NONE;
    }
    if (status == 206) {
        const char* range = om_http_get_response_header(download->http, "content-range");
        int64_t start = -1;
        if (range && std::strncmp(range, "bytes ", 6) == 0) {
            const char* dash = std::strchr(range + 6, '-');
            char* first = dash ? om_strndup(range + 6, static_cast<size_t>(dash - range - 6)) : nullptr;
            if (!first || om_strtoi64(first, &start) != OM_ERROR_NONE)
                start = -1;
            om_free(first);
        }
        if (start != download->resumedfrom) {
            OM_LOG(OM_LOG_WARNING, "the server answered the range from %lld with '%s'",
                   static_cast<long long>(download->resumedfrom), range ? range : "no Content-Range");
            // The same request would get the same answer: start afresh next time.
            download->dropstate = 1;
            return OM_ERROR_SERVER;
        }
        return OM_ERROR_NONE;
    }
    OM_LOG(OM_LOG_WARNING, "HTTP status code %d", status);
    return OM_ERROR_NOT_FOUND;
}

} // namespace

size_t om_lumo2_write_file(FILE* file, const void* data, size_t size, int* error)
{
    OM_ASSERT(file != NULL);
    OM_ASSERT(error != NULL);
    *error = OM_ERROR_NONE;
    errno = 0;
    // Through to the descriptor: the first write the disk refuses is the one
    // that fails, not a later flush or the close.
    const size_t written = om_file_write_through(file, data, size);
    if (written < size)
        *error = errno == ENOSPC || errno == EDQUOT ? OM_ERROR_NO_SPACE : OM_ERROR_WRITE;
    return written;
}

void om_lumo2_lumo2ar1_start(om_lumo2_download* download)
{
    OM_ASSERT(download != NULL);
    download->state = kStateStatus;
}

void om_lumo2_lumo2ar1_cleanup(om_lumo2_download* download)
{
    OM_ASSERT(download != NULL);
    if (download->outputfile) {
        om_file_close(download->outputfile);
        download->outputfile = nullptr;
    }
    om_free(download->pathname);
    download->pathname = nullptr;
    if (download->bzip2) {
        om_bzip2_destroy(download->bzip2);
        download->bzip2 = nullptr;
    }
    download->file = nullptr;
    download->oversized = 0;
}

void om_lumo2_lumo2ar1_discard(om_lumo2_download* download)
{
    OM_ASSERT(download != NULL);
    if (download->outputfile) {
        om_file_close(download->outputfile);
        download->outputfile = nullptr;
        if (om_lumo2_delete_file(download->lumo2, download->pathname) == 0)
            OM_LOG(10, "Unfinished file '%s' was removed", download->pathname);
        else
            OM_LOG(OM_LOG_WARNING, "unable to delete the file '%s', error:%d", download->pathname, errno);
    }
    om_lumo2_lumo2ar1_cleanup(download);
}

int om_lumo2_lumo2ar1_callback(const void* data, size_t size, void* context)
{
    auto* download = static_cast<om_lumo2_download*>(context);
    OM_ASSERT(data != NULL);
    OM_ASSERT(size > 0);
    OM_ASSERT(download != NULL);
    OM_LOG(OM_LOG_DEBUG, "data %p, size %lu, stream %p", data, static_cast<unsigned long>(size),
           static_cast<void*>(download));
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t left = size;
    int error = OM_ERROR_NONE;
    while (left > 0 && error == OM_ERROR_NONE) {
        size_t used = 0;
        switch (download->state) {
        case kStateStatus:
            if ((error = checkStatus(download)) == OM_ERROR_NONE)
                download->state = kStateHeader;
            break;
        case kStateHeader:
            used = om_lumo2_lumo2ar1_read_header(download, bytes, left, &error);
            break;
        case kStateName:
            used = om_lumo2_lumo2ar1_read_filename(download, bytes, left, &error);
            break;
        case kStateStream:
            used = om_lumo2_lumo2ar1_read_stream(download, bytes, left, &error);
            break;
        default:
            OM_LOG(OM_LOG_ERROR, "unhandled state %u", download->state);
            error = OM_ERROR_INVALID_ARGUMENT;
            break;
        }
        download->consumed += static_cast<int64_t>(used);
        bytes += used;
        left -= used;
        if (error == OM_ERROR_NONE)
            om_lumo2_update_progress(download->lumo2);
    }
    if (error == OM_ERROR_NONE)
        return OM_ERROR_NONE;
    OM_LOG(OM_LOG_ERROR, "result %d (%s)", error, om_error_string(error));
    // A resumed body that does not begin with an entry was not cut where the
    // state says: resuming again would fail the same way.
    if (error == OM_ERROR_INVALID_ARGUMENT && download->resumedfrom > 0 && download->entriesseen <= 1)
        download->dropstate = 1;
    download->file = nullptr;
    return error;
}
