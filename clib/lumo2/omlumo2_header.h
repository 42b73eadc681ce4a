// A version's header: its channel (type), version, title, cookie and the
// list of its files with size, place and SHA-256 digest. The server sends
// it; once every file of the version is present it is stored unchanged as
// the channel's "header.json" (the previous one kept as "header.json.bak")
// and then describes the local copy.
//
// Local layout: <data directory>/<channel>/ holds "header.json",
// "header.json.bak", "dnld_state.json" and one folder per version, named by
// the version in decimal, with the files at their paths.
#pragma once

#include "om/omjson.h"
#include "om/omlist.h"
#include "om/omlumo2.h"
#include "om/ompath.h"

#include <cstdint>

struct om_lumo2_file {
    om_lumo2_file* next;
    om_lumo2_file* prev;
    char* filename;
    int64_t size;
    om_path* path; // NULL: the file lies in the version folder itself
    char* sha256;
    int verified;
};

struct om_lumo2_header {
    om_list files; // om_lumo2_file records, in document order
    char* text;    // the document as received: what gets saved
    om_json* document;
    const char* type; // texts inside the document
    const char* title;
    const char* cookie;
    int64_t version;
    char* versiontext;
};

// A header of the text, or NULL (logged) when it is no valid header.
om_lumo2_header* om_lumo2_header_parse(const char* json);
// The channel's stored header ("header.json", or its backup when that
// cannot be opened), or NULL.
om_lumo2_header* om_lumo2_header_load(om_lumo2* lumo2, const char* channel);
// The header stored at path ("header.json" or its backup; no other file
// stands in for it), or NULL.
om_lumo2_header* om_lumo2_header_read(om_lumo2* lumo2, const char* path);
// Stores the header's text as its channel's "header.json", keeping the
// previous one as "header.json.bak": 0, 203, or 12.
int om_lumo2_header_save(om_lumo2* lumo2, om_lumo2_header* header);
void om_lumo2_header_destroy(om_lumo2_header* header);

// "<data directory>/<channel>/<file name>" (release with om_free), or NULL.
char* om_lumo2_header_path(om_lumo2* lumo2, const char* channel, const char* filename);
char* om_lumo2_header_name(om_lumo2* lumo2, const char* channel);
char* om_lumo2_dnldstate_name(om_lumo2* lumo2, const char* channel);

// 0 when the name can be a file of a version: not empty, not "." or "..",
// no "/"; else -1 (logged).
int om_lumo2_header_verify_filename(const char* filename);

om_lumo2_file* om_lumo2_file_create(void);
void om_lumo2_file_destroy(om_lumo2_file* file);
// "<data directory>/<type>/<version>/[<path>/]<file name>", or NULL.
char* om_lumo2_file_path(om_lumo2* lumo2, const om_lumo2_header* header, const om_lumo2_file* file);
// The first file of the list with the digest, if it comes before the stop
// file (NULL: anywhere); else NULL.
om_lumo2_file* om_lumo2_filelist_fetch_file_before_specified(om_list* files, const char* sha256,
                                                             const om_lumo2_file* stop);
om_lumo2_file* om_lumo2_filelist_fetch_file(om_list* files, const char* sha256);
om_lumo2_file* om_lumo2_header_fetch_file(om_lumo2_header* header, const char* sha256);
om_lumo2_file* om_lumo2_header_fetch_file_before_specified(om_lumo2_header* header, const char* sha256,
                                                           const om_lumo2_file* stop);
