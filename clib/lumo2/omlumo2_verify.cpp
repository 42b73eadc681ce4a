// Verification and repair: a file of a version is accepted only when the
// SHA-256 of its bytes equals the header's digest (lower-case hexadecimal
// text) and its length the header's size. After an archive transfer the
// completion fills in what the archive did not bring (a twin in the same
// version, the same file in the previous version, or a file already in
// place); whatever is still broken is fetched singly from the server as
// "f/<digest>". om_lumo2_verify_and_repair_utf8 re-checks a stored version.
//
// A file refused by its digest or size is removed at once: it is no file of
// the version, and kept it would only take room (a version that never
// completes is never cleaned up with the others). Every broken file is
// fetched, also after another one failed, unless the fetches were aborted
// or the disk has no room left.
#define OM_ASSERT_SOURCE "lumo2/omlumo2"
// Decides whether the files on disk belong to a version and replaces those that do not.
// om_lumo2_verify_and_repair_utf8 hashes each stored file and hands the unverified ones to
// om_lumo2_download_missing, which fetches them one by one through an HTTP callback and ends with
// om_lumo2_lumo2ar1_check. Copies, fetches and in-place checks all meet in om_lumo2_sha256_verify,
// which sets the verified flag and raises the counts. They share the pathname, filebytes, sha256
// and outputfile of one om_lumo2_download, so they must run one after another. Before that meeting
// point the digest has to be finalized and filebytes set to the number of bytes hashed.
#define OM_LOG_SOURCE "lumo2/omlumo2"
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

// The abort flag is tested once per block, so these sizes also set how much is still read after an
// abort.
const size_t kVerifyBlock = 65536;
const size_t kRepairBlock = 32768;
const size_t kCopyBlock = 65536;

// Takes ownership of path and frees the one held before; a null path just clears it. Pointers to
// the former pathname are dead after this call.
void setPathname(om_lumo2_download* download, char* path)
{
    om_free(download->pathname);
    download->pathname = path;
}

// Closes a written file: 0, or 28 / 203 when its last bytes did not reach
// the disk (which a digest of the bytes handed in would not show).
int closeWritten(FILE** file, const char* path)
{
    if (!*file)
        return OM_ERROR_NONE;
    // Cleared first, so that an ENOSPC left by some earlier call is not taken for the reason this
    // close failed.
    errno = 0;
    const int closed = om_file_close(*file);
    *file = nullptr;
    if (closed == 0)
        return OM_ERROR_NONE;
    const int error = errno == ENOSPC ? OM_ERROR_NO_SPACE : OM_ERROR_WRITE;
    OM_LOG(OM_LOG_WARNING, "unable to finish writing '%s', error %d (%s)", path ? path : "", error,
           om_error_string(error));
    return error;
}

// Opens the file at path for reading: 0 with the stream; 207 when nothing
// is there; 214 when what is there is no regular file reached without
// links (a link, a folder, a FIFO, a device: a file swapped for a link to
// an endless device is never read); 202 when it cannot be opened otherwise.
int openInPlace(om_lumo2* lumo2, const char* path, FILE** input)
{
    // The result below is chosen by errno, so a stale value must not survive into a failed open.
    errno = 0;
    if ((*input = om_lumo2_open_read(lumo2, path, nullptr)))
        return OM_ERROR_NONE;
    if (errno == ENOENT)
        return OM_ERROR_NOT_FOUND;
    if (errno == ELOOP || errno == ENOTDIR || errno == EINVAL) {
        OM_LOG(OM_LOG_ERROR, "'%s' is no regular file reached without links", path);
        return OM_ERROR_INCOMPLETE;
    }
    return OM_ERROR_GENERIC;
}

// Hashes the open file in blocks, at most one byte more than the `size`
// of its record: a longer file differs from it all the same, and one that
// grows while it is read is not read for ever. The count hashed, or -1 when
// aborted in between.
int64_t hashBounded(om_lumo2* lumo2, FILE* input, unsigned char* buffer, size_t block, int64_t size,
                    om_sha256* sha256)
{
    int64_t total = 0;
    // With a size of 100 the limit is 101: a file of 5000 bytes stops at 101, which is enough to
    // give another length and another digest than the record's.
    const int64_t limit = size + 1;
    while (total < limit) {
        if (om_lumo2_aborted(lumo2)) {
            OM_LOG(10, "operation canceled");
            return -1;
        }
        const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block), limit - total));
        const size_t got = om_file_read(input, buffer, want);
        if (got == 0)
            break;
        // The digest is only fed here. The callers initialize it before and finalize it
        // afterwards.
        om_sha256_update(sha256, buffer, got);
        total += static_cast<int64_t>(got);
    }
    return total;
}

// One step of the completion folded into the record's outcome: a full disk
// is remembered whatever follows; 207 (nothing there) means incomplete.
int outcomeOf(int result)
{
    return result == OM_ERROR_NOT_FOUND ? OM_ERROR_INCOMPLETE : result;
}

} // namespace

// Compares the finalized digest with its text form: 0 when they agree, 1 when not. Upper-case
// digits do not match.
int om_lumo2_sha256_digest_check(om_sha256* sha256, const char* expected)
{
    OM_ASSERT(sha256 != NULL);
    OM_ASSERT(expected != NULL);
    static const char kDigits[] = "0123456789abcdef";
    unsigned char digest[OM_SHA256_DIGEST_LENGTH];
    om_sha256_digest(sha256, digest);
    bool same = true;
    // Each byte gives two digits, high half first: 0xa7 is compared as 'a' and then '7', 64 digits
    // in all. The loop stops at the first difference, so it does not read past the end of a
    // shorter text.
    for (size_t i = 0; i < 2 * sizeof digest && same; ++i) {
        const unsigned nibble = (i % 2 == 0) ? digest[i / 2] >> 4 : digest[i / 2] & 0x0fu;
        // A shorter text differs at its end (the NUL matches no digit).
        same = expected[i] == kDigits[nibble];
    }
    if (!same) {
        char* calculated = om_bin2hex(digest, sizeof digest);
        OM_LOG(OM_LOG_ERROR, "The calculated sha256 hash is %s", calculated ? calculated : "?");
        OM_LOG(OM_LOG_ERROR, "The expected digest is %s", expected);
        om_free(calculated);
        return 1;
    }
    // Digits beyond the 64th do not cause a refusal; they are only logged.
    if (expected[2 * sizeof digest] != '\0')
        OM_LOG(8, "The expected digest contains more than 64 hex digits: '%s'", expected);
    return 0;
}

// The one place where a file is accepted and counted: 0 when digest and length both fit, -1
// otherwise. It expects a finalized download->sha256 and the hashed length in download->filebytes.
// Callers turn the -1 into an error code of their own.
int om_lumo2_sha256_verify(om_lumo2_download* download, om_lumo2_file* file)
{
    OM_ASSERT(download != NULL);
    OM_ASSERT(file != NULL);
    om_lumo2_progress* progress = download->lumo2->progress;
    // The bare filename stands in for the log lines only; removal below works on pathname alone.
    const char* path = download->pathname ? download->pathname : file->filename;
    int result = 0;
    if (om_lumo2_sha256_digest_check(download->sha256, file->sha256) != 0) {
        OM_LOG(OM_LOG_ERROR, "the digest of '%s' does not match", path);
        result = -1;
    } else {
        if (file->size == -1) {
            // An unknown size is learnt from the content; the record was
            // counted at creation, its size was not.
            file->size = download->filebytes;
            download->totalsize += download->filebytes;
        }
        // The lengths are compared even though the digest fits, because the sizes in the header
        // feed the progress totals and the space checks.
        if (download->filebytes != file->size) {
            OM_LOG(OM_LOG_ERROR,
                   "the digest of '%s' matches but the file size %lu does not match the expected size %lu in the "
                   "metadata, rejecting the file",
                   path, static_cast<unsigned long>(download->filebytes), static_cast<unsigned long>(file->size));
            result = -1;
        } else if (!file->verified) {
            // The flag guards the counts: a file that passes a second time is still accepted but
            // adds nothing to verifiedcount or verifiedbytes.
            ++download->verifiedcount;
            file->verified = 1;
            OM_LOG(OM_LOG_DEBUG, "verified files set to %lu", static_cast<unsigned long>(download->verifiedcount));
            download->verifiedbytes += download->filebytes;
            om_lumo2_progress_set_verified_bytes(progress, static_cast<uint64_t>(download->verifiedbytes));
        }
    }
    // With no pathname set, nothing is deleted here. A pathname left over from another file would
    // cost that file its place, which is why callers set it anew or clear it.
    if (result != 0 && download->pathname)
        om_lumo2_remove_unverified(download->lumo2, download->pathname);
    // Reset on both outcomes, so that the next file starts counting at 0.
    download->filebytes = 0;
    om_lumo2_progress_reset_transferred(progress);
    return result;
}

// Deletes a refused file. One that is already gone is passed over in silence, as the wanted state
// is reached; other failures are logged and not reported to the caller.
void om_lumo2_remove_unverified(om_lumo2* lumo2, const char* path)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(path != NULL);
    if (om_lumo2_delete_file(lumo2, path) == 0)
        OM_LOG(10, "Unverified file '%s' was removed", path);
    else if (errno != ENOENT)
        OM_LOG(OM_LOG_WARNING, "unable to delete the file '%s', error:%d", path, errno);
}

// Reads back the file at download->pathname, which the caller must have set, and judges it. The
// result is 0 when accepted, 207 when nothing is there and 214 when it was refused and removed;
// failures to open, allocate or finish reading have their own codes.
int om_lumo2_sha256_calculate_verify(om_lumo2_download* download, om_lumo2_file* file)
{
    OM_ASSERT(download != NULL);
    OM_ASSERT(file != NULL);
    OM_ASSERT(download->pathname != NULL);
    const char* path = download->pathname;
    FILE* input = nullptr;
    int result = openInPlace(download->lumo2, path, &input);
    if (result == OM_ERROR_NOT_FOUND) {
        OM_LOG(OM_LOG_WARNING, "unable to open file '%s' that does not exist", path);
        return result;
    }
    if (result == OM_ERROR_INCOMPLETE) {
        // Whatever stands at the file's place, it is not the file.
        om_lumo2_remove_unverified(download->lumo2, path);
        return result;
    }
    // A file that could not be opened for another reason stays where it is, since nothing is known
    // about its content.
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to open file '%s' for reading", path);
        return result;
    }
    auto* buffer = static_cast<unsigned char*>(om_malloc(kVerifyBlock));
    if (!buffer) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for sha256 buffer");
        om_file_close(input);
        return OM_ERROR_NO_MEMORY;
    }
    om_sha256_init(download->sha256);
    int64_t total = 0;
    const int64_t read = hashBounded(download->lumo2, input, buffer, kVerifyBlock, file->size, download->sha256);
    if (read < 0)
        result = OM_ERROR_CANCELED;
    else
        total = read;
    om_file_close(input);
    om_free(buffer);
    // A hash broken off by an abort must not reach om_lumo2_sha256_verify: it would not match, and
    // a file that may be intact would be deleted.
    if (result != OM_ERROR_NONE)
        return result;
    // Set before the verification, which compares it with the record's size and then puts it back
    // to 0.
    download->filebytes = total;
    om_sha256_finalize(download->sha256);
    return om_lumo2_sha256_verify(download, file) == 0 ? OM_ERROR_NONE : OM_ERROR_INCOMPLETE;
}

// Hashes a file without judging it: nothing is compared, deleted or counted, and the caller checks
// the digest. The size only bounds the reading, so a file longer than its record gets one extra
// byte into the hash and fails the later comparison.
int om_lumo2_calc_file_hash(om_lumo2* lumo2, const char* path, int64_t size, om_sha256* sha256)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(path != NULL);
    OM_ASSERT(sha256 != NULL);
    FILE* input = nullptr;
    const int opened = openInPlace(lumo2, path, &input);
    if (opened != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_ERROR, "unable to open file '%s' for reading", path);
        // A file that exists but cannot be opened is reported as 207 as well; 214 for a link or a
        // folder is passed on.
        return opened == OM_ERROR_GENERIC ? OM_ERROR_NOT_FOUND : opened;
    }
    auto* buffer = static_cast<unsigned char*>(om_malloc(kRepairBlock));
    if (!buffer) {
        OM_LOG(OM_LOG_WARNING, "not enough memory to allocate buffer (%lu bytes)",
               static_cast<unsigned long>(kRepairBlock));
        om_file_close(input);
        return OM_ERROR_NO_MEMORY;
    }
    om_sha256_init(sha256);
    const int result = hashBounded(lumo2, input, buffer, kRepairBlock, size, sha256) < 0 ? OM_ERROR_CANCELED
                                                                                        : OM_ERROR_NONE;
    // Finalized after an abort too, but the digest then covers only part of the file and must not
    // be used. OM_ERROR_CANCELED tells the caller so.
    om_sha256_finalize(sha256);
    om_free(buffer);
    om_file_close(input);
    return result;
}

// Copies a file of sourceheader's version to the place target has in the download's version. The
// bytes are hashed on their way, so the copy is judged without a second read and the source's own
// verified flag is not relied on. On return download->pathname still names the target; the caller
// clears it.
int om_lumo2_lumo2ar1_copy(om_lumo2_download* download, om_lumo2_header* sourceheader, om_lumo2_file* source,
                           om_lumo2_file* target)
{
    OM_ASSERT(download != NULL);
    OM_ASSERT(sourceheader != NULL);
    OM_ASSERT(source != NULL);
    OM_ASSERT(target != NULL);
    om_lumo2* lumo2 = download->lumo2;
    auto* buffer = static_cast<unsigned char*>(om_malloc(kCopyBlock));
    if (!buffer) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for copy buffer (%lu bytes)", static_cast<unsigned long>(kCopyBlock));
        return OM_ERROR_NO_MEMORY;
    }
    char* from = om_lumo2_file_path(lumo2, sourceheader, source);
    char* to = from ? om_lumo2_file_path(lumo2, download->header, target) : nullptr;
    if (!from || !to) {
        OM_LOG(OM_LOG_WARNING, from ? "not enough memory for the new file name" : "not enough memory for the old file name");
        om_free(from);
        om_free(buffer);
        return OM_ERROR_NO_MEMORY;
    }
    // From here the download owns the target path. That is why the exits below free only the
    // source path, and why a refused copy can be removed by om_lumo2_sha256_verify.
    setPathname(download, to);
    // Two records naming one place: copying would truncate the source.
    if (std::strcmp(from, to) == 0) {
        om_free(from);
        om_free(buffer);
        // Source and target are one file, so it is hashed where it lies instead of being copied.
        return om_lumo2_sha256_calculate_verify(download, target);
    }
    FILE* input = nullptr;
    // Whatever keeps the source from being opened, for this copy it counts as not there, and
    // om_lumo2_lumo2ar1_check goes on to its next choice.
    if (openInPlace(lumo2, from, &input) != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_ERROR, "unable to open file '%s' for reading", from);
        om_free(from);
        om_free(buffer);
        return OM_ERROR_NOT_FOUND;
    }
    // An unknown size of -1 is asked for as 0 bytes. The check comes before the target is created,
    // so a lack of room found here leaves whatever is at that place untouched.
    int result = om_lumo2_space_check(lumo2, std::max<int64_t>(target->size, 0), 1, to);
    FILE* output = result == OM_ERROR_NONE ? om_lumo2_create_file(lumo2, to) : nullptr;
    if (!output) {
        // Tells the two failures apart: a refused space check keeps its own code, and only a
        // failed creation becomes a write error.
        if (result == OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "unable to create file '%s' for writing", to);
            result = OM_ERROR_WRITE;
        }
        om_file_close(input);
        om_free(from);
        om_free(buffer);
        return result;
    }
    om_sha256_init(download->sha256);
    int64_t total = 0;
    // For a source of 70000 bytes the reads ask for 65536, then 4465, of which 4464 come, and then
    // 1, which gives 0 and ends the loop. One byte more in the source would still be copied and
    // make the check fail.
    for (;;) {
        if (om_lumo2_aborted(lumo2)) {
            OM_LOG(10, "operation canceled");
            result = OM_ERROR_CANCELED;
            break;
        }
        // No more than a byte beyond the source's recorded size is read.
        const size_t got = om_file_read(input, buffer, static_cast<size_t>(std::min<int64_t>(
                                                           static_cast<int64_t>(kCopyBlock), source->size + 1 - total)));
        if (got == 0)
            break;
        int error = OM_ERROR_NONE;
        const size_t written = om_lumo2_write_file_within_space(lumo2, output, buffer, got, to, &error);
        // Only the bytes really written are hashed and counted, so digest and total describe the
        // target and not the source.
        om_sha256_update(download->sha256, buffer, written);
        total += static_cast<int64_t>(written);
        if (written < got) {
            OM_LOG(OM_LOG_WARNING, "write failure: %d (%s)", error, om_error_string(error));
            result = error;
            break;
        }
    }
    om_file_close(input);
    // Closed whatever happened in the loop, and before any deletion. An error from the loop is
    // kept over one from closing, as it came first.
    const int closed = closeWritten(&output, to);
    if (result == OM_ERROR_NONE)
        result = closed;
    // A copy that broke off is no file of the version: it only takes room,
    // and on a full disk the room is what is missing.
    if (result != OM_ERROR_NONE && om_lumo2_delete_file(lumo2, to) != 0 && errno != ENOENT)
        OM_LOG(OM_LOG_WARNING, "unable to delete the partial file '%s', error:%d", to, errno);
    if (result == OM_ERROR_NONE) {
        download->filebytes = total;
        om_lumo2_progress_reset_transferred(lumo2->progress);
        om_lumo2_progress_increase_transferred(lumo2->progress, total);
        om_sha256_finalize(download->sha256);
        // On a mismatch the copy is already gone, because pathname names it and the verification
        // removes what it refuses.
        if (om_lumo2_sha256_verify(download, target) != 0)
            result = OM_ERROR_INCOMPLETE;
        om_lumo2_update_progress(lumo2);
    }
    om_free(from);
    om_free(buffer);
    return result;
}

// Tries up to three sources for each file not yet verified, in turn: a verified twin, the previous
// version, and what already lies in place. An abort ends the walk at once; other failures to fill
// a file are remembered while the walk goes on, but a path that cannot be allocated ends it.
int om_lumo2_lumo2ar1_check(om_lumo2_download* download)
{
    OM_ASSERT(download != NULL);
    om_lumo2* lumo2 = download->lumo2;
    om_lumo2_header* header = download->header;
    int result = OM_ERROR_NONE;
    for (auto* file = reinterpret_cast<om_lumo2_file*>(header->files.first); file; file = file->next) {
        OM_LOG(OM_LOG_DEBUG, "%s: %s (%lu, %d)", file->sha256, file->filename, static_cast<unsigned long>(file->size),
               file->verified);
        if (file->verified)
            continue;
        int last = OM_ERROR_INCOMPLETE;
        // Kept apart from last, which the later attempts overwrite. If a copy fails with 28 and
        // the check in place then finds nothing, last is 207, yet the file is still reported as
        // short of room.
        bool full = false;
        om_lumo2_file* twin = om_lumo2_fetch_intermediate_file(download, file->sha256);
        // The lookup goes by digest and may return the file itself. An unverified twin is passed
        // over, as its content has not been proven.
        if (twin && twin != file && twin->verified) {
            OM_LOG(OM_LOG_DEBUG, "%s: %s (%lu)", twin->sha256, twin->filename, static_cast<unsigned long>(twin->size));
            last = om_lumo2_lumo2ar1_copy(download, header, twin, file);
            if (last != OM_ERROR_NONE)
                OM_LOG(OM_LOG_WARNING, "unable to copy file %s from the current version, error %d (%s)",
                       file->filename, last, om_error_string(last));
            full = full || last == OM_ERROR_NO_SPACE;
        }
        if (om_lumo2_aborted(lumo2))
            return OM_ERROR_CANCELED;
        // Matching by digest and not by name also finds a file that was moved or renamed between
        // the two versions.
        om_lumo2_file* old = download->previous && !file->verified
                                 ? om_lumo2_header_fetch_file(download->previous, file->sha256)
                                 : nullptr;
        if (old) {
            OM_LOG(OM_LOG_DEBUG, "%s: %s (%lu)", old->sha256, old->filename, static_cast<unsigned long>(old->size));
            last = om_lumo2_lumo2ar1_copy(download, download->previous, old, file);
            if (last != OM_ERROR_NONE)
                OM_LOG(OM_LOG_WARNING, "unable to copy file %s from the previous version, error %d (%s)",
                       file->filename, last, om_error_string(last));
            full = full || last == OM_ERROR_NO_SPACE;
        }
        if (om_lumo2_aborted(lumo2))
            return OM_ERROR_CANCELED;
        // Reached only when no copy was accepted. om_lumo2_sha256_calculate_verify sets the
        // verified flag if the content fits and removes the file if it does not.
        if (!file->verified) {
            char* path = om_lumo2_file_path(lumo2, header, file);
            if (!path) {
                OM_LOG(OM_LOG_WARNING, "not enough memory for file path name");
                return OM_ERROR_NO_MEMORY;
            }
            setPathname(download, path);
            last = om_lumo2_sha256_calculate_verify(download, file);
            if (last != OM_ERROR_NONE)
                OM_LOG(OM_LOG_WARNING, "unable to verify file %s, error %d (%s)", file->filename, last,
                       om_error_string(last));
        }
        // Cleared before the next file, so that no later refusal can delete this file through a
        // stale path.
        setPathname(download, nullptr);
        const int outcome = file->verified ? OM_ERROR_NONE : full ? OM_ERROR_NO_SPACE : outcomeOf(last);
        if (outcome == OM_ERROR_CANCELED)
            return outcome;
        // A full disk outranks everything, and another error outranks 214. Outcomes of 214, 202,
        // 28 and 214 over four files therefore end as 28; without the 28 they would end as 202.
        if (outcome == OM_ERROR_NO_SPACE)
            result = OM_ERROR_NO_SPACE;
        else if (outcome != OM_ERROR_NONE && (result == OM_ERROR_NONE || result == OM_ERROR_INCOMPLETE))
            result = outcome;
        om_lumo2_update_progress(lumo2);
        if (om_lumo2_aborted(lumo2))
            return OM_ERROR_CANCELED;
    }
    return result;
}

// Sums the sizes of the unverified files. Unknown sizes of -1 are left out, as they would lower
// the sum: with 500 and -1 missing the result is 500.
int64_t om_lumo2_get_missing_size(om_lumo2_download* download)
{
    OM_ASSERT(download != NULL);
    int64_t size = 0;
    for (auto* file = reinterpret_cast<om_lumo2_file*>(download->header->files.first); file; file = file->next)
        if (!file->verified && file->size > 0)
            size += file->size;
    return size;
}

// Closes the output and sets the counts back. The callback runs it when a file is complete and the
// fetch runs it again at its end, so it must bear being called twice; the null outputfile sees to
// that.
void om_lumo2_download_missing_cleanup(om_lumo2_download* download, om_lumo2_progress* progress)
{
    OM_ASSERT(download != NULL);
    OM_ASSERT(progress != NULL);
    if (download->outputfile) {
        om_file_close(download->outputfile);
        download->outputfile = nullptr;
    }
    download->filebytes = 0;
    om_lumo2_progress_reset_transferred(progress);
    om_lumo2_update_progress(download->lumo2);
}

// Takes one chunk of the response body, writes and hashes it, and judges the file once the
// recorded size is reached. It relies on the file, outputfile, pathname and sha256 that
// om_lumo2_download_missing_fetch sets up before the transfer. It returns 0 when the chunk was
// written whole and, if it was the last one, the file was accepted.
int om_lumo2_download_missing_callback(const void* data, size_t size, void* context)
{
    auto* download = static_cast<om_lumo2_download*>(context);
    OM_ASSERT(data != NULL);
    OM_ASSERT(download != NULL);
    OM_LOG(OM_LOG_DEBUG, "data %p, size %lu, stream %p", data, static_cast<unsigned long>(size),
           static_cast<void*>(download));
    om_lumo2* lumo2 = download->lumo2;
    om_lumo2_file* file = download->file;
    OM_ASSERT(file != NULL);
    int result = OM_ERROR_NONE;
    // Once the file is complete (and closed) any further byte is too much.
    if (!download->outputfile ||
        download->filebytes + static_cast<int64_t>(size) > file->size) {
        // The test comes before writing: with a size of 100 and 90 bytes stored, a chunk of 20 is
        // refused whole, and none of it reaches the file.
        OM_LOG(OM_LOG_WARNING, "the file '%s' being downloaded exceeded the expected length %lu", download->pathname,
               static_cast<unsigned long>(file->size));
        result = OM_ERROR_WRITE;
    } else {
        int error = OM_ERROR_NONE;
        const size_t written =
            om_lumo2_write_file_within_space(lumo2, download->outputfile, data, size, download->pathname, &error);
        om_sha256_update(download->sha256, data, written);
        download->filebytes += static_cast<int64_t>(written);
        if (written < size) {
            OM_LOG(OM_LOG_WARNING, "write error %d (%s)", error, om_error_string(error));
            result = error;
        } else {
            om_lumo2_update_progress(lumo2);
            // The file is closed before it is judged, so that a failure to store its last bytes is
            // found before it could be counted as verified.
            if (download->filebytes == file->size) {
                result = closeWritten(&download->outputfile, download->pathname);
                om_sha256_finalize(download->sha256);
                if (result == OM_ERROR_NONE && om_lumo2_sha256_verify(download, file) != 0)
                    result = OM_ERROR_WRITE;
                else if (result == OM_ERROR_NONE)
                    OM_LOG(9, "refetching '%s' verified ok", download->pathname);
                // This sets filebytes back to 0, so the length test alone would let further bytes
                // in. The null outputfile is what marks the file as finished.
                om_lumo2_download_missing_cleanup(download, lumo2->progress);
            }
        }
    }
    // Asked after each chunk, also a refused one. The answer does not change the result, which
    // speaks of this chunk alone.
    if (om_lumo2_check_progress(lumo2) != 0)
        OM_LOG(9, "progress callback requested abort");
    return result;
}

// Fetches one file straight to its final place. The callback does the writing and the
// verification; this method prepares the shared state, runs the request and undoes everything when
// it fails. A result of 0 does not prove that the file is verified, as a body may end early; the
// caller checks that afterwards.
int om_lumo2_download_missing_fetch(om_lumo2* lumo2, om_lumo2_download* download, om_lumo2_file* file)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(download != NULL);
    OM_ASSERT(file != NULL);
    if (!lumo2->baseurl) {
        OM_LOG(OM_LOG_ERROR, "the server base URL is not set");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    // The digest travels in the URL as it is: nothing but a digest may
    // become part of the server's path.
    if (!om_lumo2_digest_text_valid(file->sha256)) {
        OM_LOG(OM_LOG_WARNING, "the digest of '%s' is no SHA-256 text and cannot be asked for", file->filename);
        return OM_ERROR_INVALID_ARGUMENT;
    }
    om_http* http = lumo2->http;
    // The base URL is joined as it is, so it has to bring its own closing slash.
    char* url = om_strdupf("%sf/%s", lumo2->baseurl, file->sha256);
    if (!url) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for download URL");
        return OM_ERROR_NO_MEMORY;
    }
    int result = om_http_set_url(http, url);
    if (result != OM_ERROR_NONE) {
        OM_LOG(OM_LOG_WARNING, "unable to set HTTP URL '%s'", url);
        om_free(url);
        return result;
    }
    om_free(url);
    char* path = om_lumo2_file_path(lumo2, download->header, file);
    if (!path) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the download file name");
        // The HTTP context belongs to lumo2 and is used again, so once the URL is set each exit
        // resets it.
        om_http_reset(http);
        return OM_ERROR_NO_MEMORY;
    }
    // Checked before the file is created, so that a lack of room found here leaves what is at that
    // place as it was.
    result = om_lumo2_space_check(lumo2, std::max<int64_t>(file->size, 0), 1, path);
    if (result != OM_ERROR_NONE) {
        om_free(path);
        om_http_reset(http);
        return result;
    }
    FILE* output = om_lumo2_create_file(lumo2, path);
    if (!output) {
        OM_LOG(OM_LOG_WARNING, "unable to create file '%s' for writing", path);
        om_free(path);
        om_http_reset(http);
        return OM_ERROR_WRITE;
    }
    om_sha256_init(download->sha256);
    // The callback reads these fields, so they must be in place before the request runs. filebytes
    // has to start at 0, because the callback finds the end of the file by comparing it with the
    // size.
    download->file = file;
    download->filebytes = 0;
    download->outputfile = output;
    // The download owns the path from here; it is freed by the call that clears it at the end.
    setPathname(download, path);
    om_lumo2_progress_reset_transferred(lumo2->progress);
    om_lumo2_progress_set_update_transferred(lumo2->progress);
    om_http_set_response_body_callback(http, om_lumo2_download_missing_callback, download);
    result = om_lumo2_set_user_agent(lumo2, http);
    if (result != OM_ERROR_NONE) {
        // No early return here: the output file is open and the path handed over, so the common
        // cleanup below has to run.
        OM_LOG(OM_LOG_WARNING, "unable to set User-Agent header");
    } else {
        om_http_set_download_progress_callback(http, om_lumo2_progress_callback, lumo2);
        om_lumo2_limit_transfer(lumo2, http, file->size);
        result = om_http_perform(http);
        om_http_set_download_progress_callback(http, nullptr, nullptr);
        const int status = om_http_get_status_code(http);
        // The body sent with another status has gone through the callback too and may lie in the
        // file. Turning the result into 207 makes the branch below delete it.
        if (result == OM_ERROR_NONE && status != 200) {
            OM_LOG(OM_LOG_WARNING, "unexpected HTTP status code %d, expected 200", status);
            result = OM_ERROR_NOT_FOUND;
        }
    }
    // Closes the file before the deletion below, since some platforms refuse to delete an open
    // file.
    om_lumo2_download_missing_cleanup(download, lumo2->progress);
    if (result != OM_ERROR_NONE) {
        // Nothing half-fetched is left behind.
        om_lumo2_delete_file(lumo2, download->pathname);
        // The callback may have accepted the file before the transfer failed, for instance through
        // surplus bytes or a wrong status. As the file is now deleted, its flag and its share of
        // the counts are taken back, and om_lumo2_lumo2ar1_check will look at it again.
        if (file->verified) {
            file->verified = 0;
            --download->verifiedcount;
            download->verifiedbytes -= file->size;
        }
        if (result == OM_ERROR_NOT_FOUND)
            OM_LOG(OM_LOG_WARNING, "file %s was not present", file->sha256);
        else if (result != OM_ERROR_CANCELED)
            OM_LOG(OM_LOG_WARNING, "unable to perform the HTTP operation, error %d (%s)", result,
                   om_error_string(result));
    }
    // Only now, as the deletion above still needed the path.
    setPathname(download, nullptr);
    download->file = nullptr;
    // A failed reset is logged but does not alter the result, which tells how the file fared.
    const int reset = om_http_reset(http);
    if (reset != OM_ERROR_NONE)
        OM_LOG(OM_LOG_WARNING, "unable to reset the HTTP context");
    return result;
}

// Fetches the unverified files in list order and then checks what is still open. It returns the
// error that ended the fetches, else the first fetch error, else the result of the check.
int om_lumo2_download_missing(om_lumo2_download* download)
{
    OM_ASSERT(download != NULL);
    om_lumo2* lumo2 = download->lumo2;
    // Summed before the first fetch, because each file verified on the way drops out of the sum.
    om_lumo2_progress_set_missing_files_size(lumo2->progress,
                                             static_cast<uint64_t>(om_lumo2_get_missing_size(download)));
    int first = OM_ERROR_NONE;
    for (auto* file = reinterpret_cast<om_lumo2_file*>(download->header->files.first); file; file = file->next) {
        if (file->verified)
            continue;
        OM_LOG(OM_LOG_DEBUG, "%s: %s (%lu, %d)", file->sha256, file->filename, static_cast<unsigned long>(file->size),
               file->verified);
        const int result = om_lumo2_download_missing_fetch(lumo2, download, file);
        if (result != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "fetching missing file %s failed, error %d (%s)", file->sha256, result,
                   om_error_string(result));
            // The failed file left nothing; the others may still come. An
            // abort and a full disk end the fetches and are what is told.
            const bool ends = result == OM_ERROR_CANCELED || result == OM_ERROR_NO_SPACE;
            // If the second file gives 207 and the fifth gives 28, the fetches stop there and 28
            // is returned; without the 28 it would be the 207.
            if (first == OM_ERROR_NONE || ends)
                first = result;
            if (ends)
                break;
            continue;
        }
        om_lumo2_progress_download_complete(lumo2->progress, static_cast<uint64_t>(file->size > 0 ? file->size : 0));
    }
    // Runs after failures too. It catches a body that ended short, for which the callback never
    // reached its verification: the remains are hashed, refused and removed. Files verified by
    // then are skipped.
    const int checked = om_lumo2_lumo2ar1_check(download);
    return first != OM_ERROR_NONE ? first : checked;
}

// Works in two passes: the first hashes all files of the stored header and flags the intact ones,
// the second fetches the rest. OM_ERROR_EXISTS means that nothing was broken, and 0 that the
// repair succeeded. A missing header or an empty file list gives 207.
extern "C" int om_lumo2_verify_and_repair_utf8(om_lumo2* lumo2, const char* channel)
{
    OM_ASSERT(lumo2 != NULL);
    OM_ASSERT(channel != NULL);
    int result = om_lumo2_check_channel_name(channel);
    if (result != OM_ERROR_NONE)
        return result;
    om_lumo2_reset(lumo2);
    om_lumo2_header* header = om_lumo2_header_load(lumo2, channel);
    if (!header) {
        OM_LOG(OM_LOG_WARNING, "unable to read the header");
        return OM_ERROR_NOT_FOUND;
    }
    if (!header->files.first) {
        OM_LOG(OM_LOG_WARNING, "lumo2 header has empty filelist");
        om_lumo2_header_destroy(header);
        return OM_ERROR_NOT_FOUND;
    }
    om_sha256* sha256 = om_sha256_create();
    om_lumo2_download* download = sha256 ? om_lumo2_download_create(lumo2, header) : nullptr;
    if (!download) {
        OM_LOG(OM_LOG_WARNING, sha256 ? "unable to create lumo2 download context" : "unable to create omsha256 context");
        // The digest context is destroyed by hand only here, where no download exists to carry it.
        if (sha256)
            om_sha256_destroy(sha256);
        om_lumo2_header_destroy(header);
        return OM_ERROR_NO_MEMORY;
    }
    download->http = lumo2->http;
    // From here the download carries the context, and the end of this method makes no destroy call
    // of its own for it. The header is still destroyed separately.
    download->sha256 = sha256;
    om_lumo2_update_progress(lumo2);
    int broken = 0;
    for (auto* file = reinterpret_cast<om_lumo2_file*>(header->files.first); file; file = file->next) {
        char* path = om_lumo2_file_path(lumo2, header, file);
        if (!path) {
            OM_LOG(OM_LOG_WARNING, "not enough memory to compose file pathname");
            result = OM_ERROR_NO_MEMORY;
            break;
        }
        // The path is built for each file and not stored in the download, so a broken file stays
        // on disk during this pass and is dealt with by the repair.
        const int hashed = om_lumo2_calc_file_hash(lumo2, path, file->size, sha256);
        if (hashed == OM_ERROR_CANCELED) {
            om_free(path);
            result = hashed;
            break;
        }
        // Missing, linked and unreadable files all count as broken. An abort was sorted out above,
        // for it says nothing about the file.
        if (hashed != OM_ERROR_NONE) {
            OM_LOG(OM_LOG_WARNING, "Calculating hash of file '%s' failed, error %d (%s)", path, hashed,
                   om_error_string(hashed));
            ++broken;
        } else if (om_lumo2_sha256_digest_check(sha256, file->sha256) != 0) {
            OM_LOG(OM_LOG_ERROR, "The digest of '%s' did not match", path);
            ++broken;
        } else {
            // The flag is what keeps om_lumo2_download_missing from fetching this file. It is set
            // directly, so verifiedcount and verifiedbytes are not raised for files found intact
            // here.
            file->verified = 1;
        }
        om_free(path);
        if (om_lumo2_aborted(lumo2)) {
            result = OM_ERROR_CANCELED;
            break;
        }
    }
    // An abort or a lack of memory in the first pass skips the repair, since files not yet looked
    // at would be taken for broken ones.
    if (result == OM_ERROR_NONE) {
        if (broken == 0) {
            OM_LOG(10, "no broken files found");
            result = OM_ERROR_EXISTS;
        } else {
            OM_LOG(10, "attempting to repair %d files", broken);
            result = om_lumo2_download_missing(download);
        }
    }
    // The HTTP context outlives this call and is left reset. The download goes before the header
    // it was created with.
    om_http_reset(lumo2->http);
    om_lumo2_download_destroy(download);
    om_lumo2_header_destroy(header);
    return result;
}
