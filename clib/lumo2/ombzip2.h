// bzip2 streams: a small callback-driven wrapper over libbz2's decompressor
// (decompression only) that turns one bzip2 stream into plain bytes in one of
// two directions:
//  - push: the caller hands compressed bytes to om_bzip2_write and the plain
//    bytes come out through a sink callback;
//  - pull: the caller asks om_bzip2_read for plain bytes and the compressed
//    bytes are fetched through a source callback.
//
// Calling order: create, one start call, reads or writes, destroy. A new
// start call ends the stream before it, so one context decodes several
// streams in turn. Every failure is logged and kept as the context's error
// (an OM_ERROR_ code, cleared at the start of every read and write); 204
// (OM_ERROR_END_OF_FILE) reports the end of the stream, also when a pull
// read's source runs dry before the stream's end marker, which only
// om_bzip2_get_eof tells apart. The library allocates through the C
// runtime's allocator. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct om_bzip2;

// Pull mode: puts up to buffersize compressed bytes into buffer and returns
// how many (0: none now).
typedef size_t (*om_bzip2_source_callback)(om_bzip2* ombzip2, void* buffer, size_t buffersize, void* context);
// Push mode: takes count plain bytes and returns how many it accepted; it
// may report its own failure with om_bzip2_set_error.
typedef size_t (*om_bzip2_sink_callback)(om_bzip2* ombzip2, const void* data, size_t count, void* context);

// A new context with its 65,536-byte buffer, or NULL (logged).
om_bzip2* om_bzip2_create(void);
void om_bzip2_destroy(om_bzip2* ombzip2);
uint32_t om_bzip2_get_error(const om_bzip2* ombzip2);
void om_bzip2_set_error(om_bzip2* ombzip2, uint32_t error);
// 1 once the stream's end marker was decoded, else 0.
int om_bzip2_get_eof(const om_bzip2* ombzip2);
// Start pull or push decompression: 0, or -1 with the error set.
int om_bzip2_decompress_from_callback(om_bzip2* ombzip2, om_bzip2_source_callback source, void* context);
int om_bzip2_decompress_to_callback(om_bzip2* ombzip2, om_bzip2_sink_callback sink, void* context);
// Pull: plain bytes placed in buffer (at most maxlen > 0); fewer than asked
// with the error 204 at the end of the stream, another error on failure.
size_t om_bzip2_read(om_bzip2* ombzip2, void* buffer, size_t maxlen);
// Push: compressed bytes consumed. Bytes after the stream's end are left
// unconsumed with the error 204; a corrupt stream gives 22 and 0 consumed.
size_t om_bzip2_write(om_bzip2* ombzip2, const void* data, size_t size);
