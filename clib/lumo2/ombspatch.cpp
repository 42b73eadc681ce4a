// "BSDIFF40" patches. Each triple (x, y, z) of the control block adds x old
// bytes to x diff bytes, copies y extra bytes, then moves the old file's
// position by z. Everything in a patch is outside input: a run must fit in
// what is left of the declared new size, and each block's decoder reads
// only its own block's bytes, so a patch can neither write without bound
// nor borrow the next block's bytes to finish a truncated stream.
#define OM_ASSERT_SOURCE "lumo2/ombspatch"
#define OM_LOG_SOURCE "lumo2/ombspatch"
#include "clib/lumo2/ombspatch.h"

#include "clib/lumo2/ombzip2.h"
#include "cruntime/util/omassert.h"
#include "om/ombeneath.h"
#include "om/omerror.h"
#include "om/omfile.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omutf8.h"
#include "om/omutil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const size_t kChunk = 65536;
const int64_t kHeaderLength = 32;
// bzip2 makes no stream longer than 1% over its input plus 600 bytes.
const int64_t kBzip2Overhead = 600;
// Each control triple takes 24 bytes; bsdiff writes at most one per new
// byte, plus one.
const int64_t kTripleLength = 24;
const char kBsdiffMagic[] = "BSDIFF40";

} // namespace

// The three buffers come in one zeroed block with the context.
struct om_bspatch {
    unsigned char olddata[kChunk];
    unsigned char diffdata[kChunk];
    unsigned char output[kChunk]; // also carries extra data
    int64_t sizelimit;            // negative: none
    int writeerror;               // of the last patch: 0, 28 or 203
    om_bspatch_write_check writecheck;
    void* writecheckcontext;
    const char* folder; // the caller's: the three files lie below it, or NULL
};

namespace {

// Writes a run of the new file straight to the disk: false (the reason
// kept for the caller) when the disk did not take all of it.
bool writeNew(om_bspatch* ombspatch, FILE* newfile, size_t count)
{
    if (ombspatch->writecheck) {
        const int refused = ombspatch->writecheck(count, ombspatch->writecheckcontext);
        if (refused != OM_ERROR_NONE) {
            ombspatch->writeerror = refused;
            return false;
        }
    }
    errno = 0;
    if (om_file_write_through(newfile, ombspatch->output, count) == count)
        return true;
    ombspatch->writeerror = errno == ENOSPC || errno == EDQUOT ? OM_ERROR_NO_SPACE : OM_ERROR_WRITE;
    return false;
}

// The decoder of one compressed block and where its next byte lies.
struct bz2reader {
    om_bzip2* stream;
    FILE* patch;
    int64_t offset; // absolute offset of the next compressed byte
    int64_t left;   // compressed bytes of the block not yet read
};

int64_t om_bspatch_fetch_signed_63_le(const unsigned char* bytes)
{
    uint64_t magnitude = bytes[7] & 0x7fu;
    for (int i = 6; i >= 0; --i)
        magnitude = (magnitude << 8) | bytes[i];
    const auto value = static_cast<int64_t>(magnitude);
    return (bytes[7] & 0x80u) ? -value : value;
}

// 0 and the value, or -1 and 0 when fewer than 8 bytes came.
int om_bspatch_read_signed_63_le(FILE* file, int64_t* value)
{
    unsigned char bytes[8];
    if (om_file_read(file, bytes, sizeof bytes) != sizeof bytes) {
        *value = 0;
        return -1;
    }
    *value = om_bspatch_fetch_signed_63_le(bytes);
    return 0;
}

size_t om_bspatch_bz2reader_callback(om_bzip2*, void* buffer, size_t buffersize, void* context)
{
    auto* reader = static_cast<bz2reader*>(context);
    // The block ends here: what follows belongs to the next block.
    if (reader->left <= 0)
        return 0;
    if (om_file_seek(reader->patch, static_cast<long>(reader->offset), SEEK_SET) != 0) {
        OM_LOG(OM_LOG_WARNING, "seek failed, error %d", errno);
        return 0;
    }
    size_t want = std::min(buffersize, om_limit_max_size_t() / 2);
    if (static_cast<uint64_t>(reader->left) < want)
        want = static_cast<size_t>(reader->left);
    const size_t got = om_file_read(reader->patch, buffer, want);
    reader->offset += static_cast<int64_t>(got);
    reader->left -= static_cast<int64_t>(got);
    return got;
}

void om_bspatch_bz2reader_destroy(bz2reader* reader)
{
    if (!reader)
        return;
    if (reader->stream)
        om_bzip2_destroy(reader->stream);
    om_free(reader);
}

bz2reader* om_bspatch_bz2reader_create(FILE* patch, int64_t offset, int64_t length)
{
    auto* reader = static_cast<bz2reader*>(om_cmalloc(sizeof(bz2reader)));
    if (!reader) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for bz2reader context");
        return nullptr;
    }
    reader->patch = patch;
    reader->offset = offset;
    reader->left = length;
    if (!(reader->stream = om_bzip2_create())) {
        OM_LOG(OM_LOG_WARNING, "unable to create ombzip2 handle");
        om_bspatch_bz2reader_destroy(reader);
        return nullptr;
    }
    if (om_bzip2_decompress_from_callback(reader->stream, om_bspatch_bz2reader_callback, reader) != 0) {
        const int error = static_cast<int>(om_bzip2_get_error(reader->stream));
        OM_LOG(OM_LOG_WARNING, "starting decompression failed, error %d (%s)", error, om_error_string(error));
        om_bspatch_bz2reader_destroy(reader);
        return nullptr;
    }
    return reader;
}

// Exactly count plain bytes, or fewer on failure.
size_t om_bspatch_bz2reader_read(bz2reader* reader, void* buffer, size_t count)
{
    return om_bzip2_read(reader->stream, buffer, count);
}

// The patch loop on the three open files: 0 or -1.
int om_bspatch_patch_file(om_bspatch* ombspatch, FILE* oldfile, FILE* newfile, FILE* patchfile)
{
    const int64_t length = om_file_get_length(patchfile);
    if (length < 0) {
        OM_LOG(OM_LOG_WARNING, "unable to find out patch file length");
        return -1;
    }
    if (length < kHeaderLength) {
        OM_LOG(OM_LOG_WARNING, "patch file length %ld is too short (header is 32 bytes)", static_cast<long>(length));
        return -1;
    }
    unsigned char magic[8];
    if (om_file_read(patchfile, magic, sizeof magic) != sizeof magic) {
        OM_LOG(OM_LOG_WARNING, "unable to read patch file header magic");
        return -1;
    }
    if (std::memcmp(magic, kBsdiffMagic, sizeof magic) != 0) {
        OM_LOG(OM_LOG_WARNING, "the patch file did not start with magic '%s'", kBsdiffMagic);
        return -1;
    }
    int64_t control = 0;
    int64_t diff = 0;
    int64_t newsize = 0;
    if (om_bspatch_read_signed_63_le(patchfile, &control) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to read patch file control block length");
        return -1;
    }
    if (om_bspatch_read_signed_63_le(patchfile, &diff) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to read patch file diff block length");
        return -1;
    }
    if (om_bspatch_read_signed_63_le(patchfile, &newsize) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to read patch file new size");
        return -1;
    }
    if (control < 0) {
        OM_LOG(OM_LOG_WARNING, "invalid control block length %ld", static_cast<long>(control));
        return -1;
    }
    if (diff < 0) {
        OM_LOG(OM_LOG_WARNING, "invalid diff block length %ld", static_cast<long>(diff));
        return -1;
    }
    if (newsize < 0) {
        OM_LOG(OM_LOG_WARNING, "invalid new size %ld", static_cast<long>(newsize));
        return -1;
    }
    if (control > length - kHeaderLength) {
        OM_LOG(OM_LOG_ERROR, "the patch file is too short for control block (%ld bytes)", static_cast<long>(control));
        return -1;
    }
    if (diff > length - kHeaderLength - control) {
        OM_LOG(OM_LOG_WARNING, "the patch file is too short for diff block (%ld bytes)", static_cast<long>(diff));
        return -1;
    }
    const int64_t extra = length - kHeaderLength - control - diff;
    OM_LOG(OM_LOG_DEBUG, "control block length %ld", static_cast<long>(control));
    OM_LOG(OM_LOG_DEBUG, "diff block length %ld", static_cast<long>(diff));
    OM_LOG(OM_LOG_DEBUG, "extra block length %ld", static_cast<long>(extra));
    OM_LOG(OM_LOG_DEBUG, "resulting file size %ld", static_cast<long>(newsize));
    if (ombspatch->sizelimit >= 0 && newsize > ombspatch->sizelimit) {
        OM_LOG(OM_LOG_WARNING, "the resulting file size %ld exceeds the expected %ld", static_cast<long>(newsize),
               static_cast<long>(ombspatch->sizelimit));
        return -1;
    }

    bz2reader* controlreader = om_bspatch_bz2reader_create(patchfile, kHeaderLength, control);
    bz2reader* diffreader = controlreader ? om_bspatch_bz2reader_create(patchfile, kHeaderLength + control, diff)
                                          : nullptr;
    bz2reader* extrareader =
        diffreader ? om_bspatch_bz2reader_create(patchfile, kHeaderLength + control + diff, extra) : nullptr;
    int result = -1;
    int64_t written = 0;
    for (unsigned long triple = 1; extrareader; ++triple) {
        unsigned char bytes[24];
        const size_t got = om_bspatch_bz2reader_read(controlreader, bytes, sizeof bytes);
        if (got == 0) {
            const int error = static_cast<int>(om_bzip2_get_error(controlreader->stream));
            // Only the control stream's end marker ends a patch: a block
            // cut short reports the end of its bytes, not of its stream.
            if (error == OM_ERROR_END_OF_FILE && om_bzip2_get_eof(controlreader->stream))
                result = 0;
            else
                OM_LOG(OM_LOG_WARNING, "reading control block returned error %d (%s)", error, om_error_string(error));
            break;
        }
        if (got < sizeof bytes) {
            OM_LOG(OM_LOG_WARNING, "error reading control data, got %lu, wanted %lu", static_cast<unsigned long>(got),
                   static_cast<unsigned long>(sizeof bytes));
            break;
        }
        const int64_t x = om_bspatch_fetch_signed_63_le(bytes);
        const int64_t y = om_bspatch_fetch_signed_63_le(bytes + 8);
        const int64_t z = om_bspatch_fetch_signed_63_le(bytes + 16);
        OM_LOG(OM_LOG_DEBUG, "control %lu: diff %ld, extra %ld, forward %ld", triple, static_cast<long>(x),
               static_cast<long>(y), static_cast<long>(z));
        if (x < 0 || y < 0)
            break;
        if (x > newsize - written || y > newsize - written - x) {
            OM_LOG(OM_LOG_WARNING, "control %lu: runs of %ld and %ld bytes exceed the new size %ld (%ld written)",
                   triple, static_cast<long>(x), static_cast<long>(y), static_cast<long>(newsize),
                   static_cast<long>(written));
            break;
        }
        bool failed = false;
        for (int64_t remaining = x; remaining > 0 && !failed;) {
            const size_t chunk = static_cast<size_t>(std::min<int64_t>(remaining, kChunk));
            OM_LOG(OM_LOG_DEBUG, "processing diff chunk of %lu bytes", static_cast<unsigned long>(chunk));
            if (om_file_read(oldfile, ombspatch->olddata, chunk) != chunk) {
                OM_LOG(OM_LOG_WARNING, "Error reading %lu bytes of old data", static_cast<unsigned long>(chunk));
                failed = true;
            } else if (om_bspatch_bz2reader_read(diffreader, ombspatch->diffdata, chunk) != chunk) {
                OM_LOG(OM_LOG_WARNING, "Error reading %lu bytes of diff data", static_cast<unsigned long>(chunk));
                failed = true;
            } else {
                for (size_t i = 0; i < chunk; ++i)
                    ombspatch->output[i] = static_cast<unsigned char>(ombspatch->olddata[i] + ombspatch->diffdata[i]);
                if (!writeNew(ombspatch, newfile, chunk)) {
                    OM_LOG(OM_LOG_WARNING, "Error writing %lu bytes to the new file",
                           static_cast<unsigned long>(chunk));
                    failed = true;
                }
            }
            remaining -= static_cast<int64_t>(chunk);
        }
        for (int64_t remaining = y; remaining > 0 && !failed;) {
            const size_t chunk = static_cast<size_t>(std::min<int64_t>(remaining, kChunk));
            OM_LOG(OM_LOG_DEBUG, "processing extra chunk of %lu bytes", static_cast<unsigned long>(chunk));
            if (om_bspatch_bz2reader_read(extrareader, ombspatch->output, chunk) != chunk) {
                OM_LOG(OM_LOG_WARNING, "Error reading %lu bytes of extra data", static_cast<unsigned long>(chunk));
                failed = true;
            } else if (!writeNew(ombspatch, newfile, chunk)) {
                OM_LOG(OM_LOG_WARNING, "Error writing %lu extra bytes to the new file",
                       static_cast<unsigned long>(chunk));
                failed = true;
            }
            remaining -= static_cast<int64_t>(chunk);
        }
        if (failed)
            break;
        written += x + y;
        if (z >= 0)
            OM_LOG(OM_LOG_DEBUG, "seeking the old file forwards %lu bytes", static_cast<unsigned long>(z));
        else
            OM_LOG(OM_LOG_DEBUG, "seeking the old file backwards %lu bytes", static_cast<unsigned long>(-z));
        if (om_file_seek64(oldfile, z, SEEK_CUR) != 0)
            OM_LOG(OM_LOG_WARNING, "seeking the old file failed");
    }
    om_bspatch_bz2reader_destroy(extrareader);
    om_bspatch_bz2reader_destroy(diffreader);
    om_bspatch_bz2reader_destroy(controlreader);
    return result;
}

} // namespace

om_bspatch* om_bspatch_create(void)
{
    auto* ombspatch = static_cast<om_bspatch*>(om_cmalloc(sizeof(om_bspatch)));
    if (!ombspatch) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for ombspatch context");
        return nullptr;
    }
    ombspatch->sizelimit = -1;
    return ombspatch;
}

void om_bspatch_destroy(om_bspatch* ombspatch)
{
    OM_ASSERT(ombspatch != NULL);
    om_free(ombspatch);
}

int64_t om_bspatch_largest_patch(int64_t newsize)
{
    // A negative size describes no file: no patch builds one.
    if (newsize < 0)
        return 0;
    if (newsize > (INT64_MAX / 4 - kHeaderLength - 4 * kBzip2Overhead) / (kTripleLength + 2))
        return INT64_MAX;
    // The plain blocks: control triples, then diff and extra bytes (each at
    // most the new size: together they are the new file); each block is a
    // bzip2 stream of its own.
    const int64_t blocks[] = {kTripleLength * (newsize + 1), newsize, newsize};
    int64_t largest = kHeaderLength;
    for (int64_t plain : blocks)
        largest += plain + (plain + 99) / 100 + kBzip2Overhead;
    return largest;
}

int om_bspatch_write_error(const om_bspatch* ombspatch)
{
    OM_ASSERT(ombspatch != NULL);
    return ombspatch->writeerror;
}

void om_bspatch_set_write_check(om_bspatch* ombspatch, om_bspatch_write_check check, void* context)
{
    OM_ASSERT(ombspatch != NULL);
    ombspatch->writecheck = check;
    ombspatch->writecheckcontext = context;
}

void om_bspatch_set_folder(om_bspatch* ombspatch, const char* folder)
{
    OM_ASSERT(ombspatch != NULL);
    ombspatch->folder = folder;
}

void om_bspatch_set_size_limit(om_bspatch* ombspatch, int64_t limit)
{
    OM_ASSERT(ombspatch != NULL);
    ombspatch->sizelimit = limit;
}

int om_bspatch_patch_utf8(om_bspatch* ombspatch, const char* oldname, const char* newname, const char* patchname)
{
    OM_ASSERT(ombspatch != NULL);
    OM_ASSERT(oldname != NULL);
    OM_ASSERT(newname != NULL);
    OM_ASSERT(patchname != NULL);
    ombspatch->writeerror = OM_ERROR_NONE;
    const char* folder = ombspatch->folder;
    FILE* patchfile = folder ? om_beneath_open_read(folder, patchname, nullptr) : om_utf8file_open_binary(patchname);
    if (!patchfile) {
        OM_LOG(OM_LOG_WARNING, "unable to open patch file '%s' for reading", patchname);
        return -1;
    }
    FILE* oldfile = folder ? om_beneath_open_read(folder, oldname, nullptr) : om_utf8file_open_binary(oldname);
    if (!oldfile) {
        OM_LOG(OM_LOG_WARNING, "unable to open old file '%s' for reading", oldname);
        om_file_close(patchfile);
        return -1;
    }
    FILE* newfile = folder ? om_beneath_create(folder, newname) : om_utf8file_create_binary(newname);
    if (!newfile) {
        OM_LOG(OM_LOG_WARNING, "unable to open new file '%s' for writing", newname);
        om_file_close(oldfile);
        om_file_close(patchfile);
        return -1;
    }
    int result = om_bspatch_patch_file(ombspatch, oldfile, newfile, patchfile);
    // The runs went straight to the disk; the close can still fail.
    errno = 0;
    if (om_file_close(newfile) != 0 && result == 0) {
        OM_LOG(OM_LOG_WARNING, "unable to write new file '%s', error %d", newname, errno);
        ombspatch->writeerror = errno == ENOSPC || errno == EDQUOT ? OM_ERROR_NO_SPACE : OM_ERROR_WRITE;
        result = -1;
    }
    om_file_close(oldfile);
    om_file_close(patchfile);
    return result;
}
