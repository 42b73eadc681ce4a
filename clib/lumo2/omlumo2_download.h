// The download of one version: the archive transfer and its reader, the
// stored download state that lets a broken transfer resume, and the
// verification that accepts every file only by its SHA-256 and size,
// completes the version from copies and fetches broken files singly.
//
// An archive ("LUMO2AR1") is entries back to back, each a 28-byte header
// (magic, big-endian signed stream length L, encoding tag "PLAIN"/"BZIP2"
// padded with NULs or "BSDIFF40", big-endian name length n of 1 to 256),
// the name (the file's digest, or "HASH1_from_HASH2" for a patch) and L
// stream bytes. The reader is the HTTP body callback: a state machine that
// takes chunks of any size and writes each entry straight to its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct om_bzip2;
struct om_http;
struct om_json;
struct om_json_node;
struct om_lumo2;
struct om_lumo2_file;
struct om_lumo2_header;
struct om_lumo2_progress;
struct om_sha256;

#define OM_LUMO2_MAXFILENAMELEN 256u

#define OM_LUMO2_STREAM_ENCODING_NONE 0u
#define OM_LUMO2_STREAM_ENCODING_SKIP 1u
#define OM_LUMO2_STREAM_ENCODING_PLAIN 2u
#define OM_LUMO2_STREAM_ENCODING_BZIP2 3u
#define OM_LUMO2_STREAM_ENCODING_BSDIFF40 4u

// Where the archive comes from.
#define OM_LUMO2_SOURCE_SERVER 0u
#define OM_LUMO2_SOURCE_LANECHO 1u

// The context of one archive transfer, verification or repair.
struct om_lumo2_download {
    om_lumo2* lumo2;
    om_http* http;
    // Both headers are the caller's, held until the download is destroyed:
    // the reader, the verification and the stored state read them.
    om_lumo2_header* header;
    om_lumo2_header* previous; // the version patches refer to, or NULL
    om_sha256* sha256;         // owned
    uint32_t source;
    uint32_t state; // 1 HTTP status, 2 entry header, 3 entry name, 4 entry stream
    size_t readcount;
    unsigned char entryheader[28];
    int64_t entrylength;
    int64_t streamleft;
    uint32_t streamencoding;
    size_t namelength;
    char name[OM_LUMO2_MAXFILENAMELEN + 1];
    om_lumo2_file* file; // the record being written, NULL when skipping
    char* pathname;
    om_bzip2* bzip2;
    FILE* outputfile;
    size_t entriesseen;
    size_t filecount;
    size_t verifiedcount;
    int64_t totalsize;
    int64_t verifiedbytes;
    int64_t filebytes;
    int64_t expectedbytes; // archive bytes still expected
    int64_t consumed;
    int64_t handled; // archive offset after the last complete entry
    // Beyond the reader's own state:
    int64_t announced;   // the archive size the server announced
    int64_t resumedfrom; // offset asked for with a range request, 0: none
    int oversized;       // the current entry went past its file's size
    int dropstate;       // the stored state led nowhere: delete, do not store
};

// What a stored download state says (dnld_state.json).
struct om_lumo2_download_state {
    int64_t version;
    int64_t prevversion;
    int64_t handled;
};

// The archive transfer: fetches the archive at url from
// the server (source 0) or a LAN peer (source 1) and makes the header's
// version the channel's local copy: 0, or an OM_ERROR_ code (207 archive
// missing, 115 try later, 125 aborted, 214 still incomplete, 211, 22 ...).
int om_lumo2_download_update_lumo2ar1_url(om_lumo2* lumo2, const char* url, uint32_t source,
                                          om_lumo2_header* header, int64_t expectedsize,
                                          om_lumo2_header* prevheader);
// Sets the reader to its first state, the HTTP status check.
void om_lumo2_lumo2ar1_start(om_lumo2_download* download);
// The HTTP body callback of the archive transfer.
int om_lumo2_lumo2ar1_callback(const void* data, size_t size, void* download);
// Closes the entry's output, frees its path, destroys its decoder and
// forgets its record.
void om_lumo2_lumo2ar1_cleanup(om_lumo2_download* download);
// The same for an entry whose stream did not end (broken off, refused or
// failed): its output file, a partial file, is deleted first.
void om_lumo2_lumo2ar1_discard(om_lumo2_download* download);
// Writes to an open file: the count written; on a short write *error is 28
// when the disk is full, else 203.
size_t om_lumo2_write_file(FILE* file, const void* data, size_t size, int* error);

// The room an update may take (omlumo2_space): the free space kept on the
// disk of the data folder, for a file system of `total` bytes (a twentieth,
// at most 256 MiB), and the free files (inodes) kept for one of `files`
// files (a twentieth, at most 65536).
int64_t om_lumo2_space_margin(int64_t total);
int64_t om_lumo2_space_file_margin(int64_t files);
// 0 when `bytes` more and `files` more files can be written under the data
// folder with both margins still free; else 28, logged with `path`, what
// would have taken them.
int om_lumo2_space_check(om_lumo2* lumo2, int64_t bytes, int64_t files, const char* path);
// om_lumo2_write_file of bytes that om_lumo2_space_check lets through;
// nothing is written (and *error is 28) when they would eat into the margin.
size_t om_lumo2_write_file_within_space(om_lumo2* lumo2, FILE* file, const void* data, size_t size, const char* path,
                                        int* error);
// Removes the file of a record whose content was refused (logged), so that
// nothing unverified stays on the disk.
void om_lumo2_remove_unverified(om_lumo2* lumo2, const char* path);

// The stored download state.
int om_lumo2_load_download_state(om_lumo2_download* download, om_lumo2_download_state* state);
int om_lumo2_store_download_state(om_lumo2_download* download);
void om_lumo2_delete_download_state(om_lumo2_download* download);
int om_lumo2_json_store_integer(om_json* json, om_json_node* object, const char* key, int64_t value);
// Adds the range line when the stored state fits this download: the offset
// the transfer starts from, 0 for the whole archive.
int64_t om_lumo2_resume_from_download_state(om_lumo2_download* download);
void om_lumo2_delete_intermediate_files(om_lumo2_download* download);
om_lumo2_file* om_lumo2_add_intermediate_file(om_lumo2_download* download, const char* sha256);
om_lumo2_file* om_lumo2_fetch_intermediate_file(om_lumo2_download* download, const char* sha256);

// Verification and repair.
// After the caller finished the digest of the file's bytes: 0 verified, -1
// refused.
int om_lumo2_sha256_verify(om_lumo2_download* download, om_lumo2_file* file);
// 0 when the finished digest equals the lower-case text, 1 when not.
int om_lumo2_sha256_digest_check(om_sha256* sha256, const char* expected);
// Hashes the file at the download's pathname (no more than a byte beyond
// the record's size) and verifies it: 0, 207 when it is missing, 214 when
// it is refused (also when what stands there is no regular file: it is
// then removed without being read), 125, 12 or 202.
int om_lumo2_sha256_calculate_verify(om_lumo2_download* download, om_lumo2_file* file);
// The digest of the regular file at path, of no more than a byte beyond
// `size`, its record's size: 0; 207 when it cannot be opened; 214 when it is
// no regular file; 125, 12.
int om_lumo2_calc_file_hash(om_lumo2* lumo2, const char* path, int64_t size, om_sha256* sha256);
int om_lumo2_lumo2ar1_check(om_lumo2_download* download);
int om_lumo2_lumo2ar1_copy(om_lumo2_download* download, om_lumo2_header* sourceheader, om_lumo2_file* source,
                           om_lumo2_file* target);
int om_lumo2_download_missing(om_lumo2_download* download);
int om_lumo2_download_missing_fetch(om_lumo2* lumo2, om_lumo2_download* download, om_lumo2_file* file);
int om_lumo2_download_missing_callback(const void* data, size_t size, void* download);
void om_lumo2_download_missing_cleanup(om_lumo2_download* download, om_lumo2_progress* progress);
int64_t om_lumo2_get_missing_size(om_lumo2_download* download);
