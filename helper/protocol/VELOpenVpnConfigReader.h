// VELOpenVpnConfigReader: an openvpn configuration text read exactly as
// openvpn 2.6 reads it, or refused.
//
// The helper hands the engine's text to an openvpn that runs as root and
// judges it by what this reader finds in it; the engine reads its own lines
// with it before it sends them. If openvpn and this reader ever saw a line
// differently (a directive to one, certificate data to the other), the
// helper would judge a text openvpn never reads. So the reader takes only a
// plain part of openvpn's syntax, in which every byte means one thing to
// both, and refuses everything else:
// - Bytes: printable ASCII, tab and newline. openvpn skips every isspace
//   byte (\v, \f, \r too) before a block's closing tag and reads lines as C
//   strings, so any other byte could end a block or a line for it alone.
// - Lines shorter than 255 bytes: openvpn reads a line in pieces of 255
//   bytes, and inside a block each further piece is a line of its own.
// - Directive lines: words separated by blanks. A word is plain (no quote,
//   backslash, '#' or ';' in it) or enclosed whole in double or single
//   quotes and followed by a blank or the end of the line. A word starting
//   with '#' or ';' begins a comment that runs to the end of the line.
//   Backslashes are refused (openvpn takes some as escapes, even of the line
//   end, and drops lines with others), as are empty quoted words. A leading
//   "--" is dropped from a first word longer than that, as openvpn drops it;
//   a first word that is "--" alone stays the directive.
// - Inline blocks: a line that is exactly "<tag>" opens a block, and only the
//   line that is exactly "</tag>" closes it; blocks do not nest. The lines of
//   a "<connection>" block are directive lines; those of any other block are
//   data: empty, PEM armour ("-----BEGIN X-----", "-----END X-----") or
//   base64 (which also covers a static key's hexadecimal lines). Outside
//   data, a line whose first word starts with '<' is refused: openvpn could
//   take it for a tag.
#pragma once

#include <string>
#include <vector>

// One directive or inline block of a configuration text.
struct VELOpenVpnConfigEntry {
    // A directive's words, a leading "--" dropped from the first; empty for
    // a block.
    std::vector<std::string> words;
    // A block's tag ("ca", "connection", ...); empty for a directive.
    std::string block;
    // A data block's lines as written.
    std::vector<std::string> data;
    // A connection block's directives, each as its words.
    std::vector<std::vector<std::string>> directives;
};

// The entries of `text` in order. False, with `refused` naming the line
// number and what was found there (never the line's text, which may be key
// data), when the text is not plain enough to be read as openvpn reads it.
bool readOpenVpnConfig(const std::string& text, std::vector<VELOpenVpnConfigEntry>& entries, std::string& refused);

// One directive line on its own: its words (none for a blank or comment
// line). False, with `refused` saying why, for what readOpenVpnConfig would
// refuse in the line, and for a block's tag.
bool readOpenVpnConfigLine(const std::string& line, std::vector<std::string>& words, std::string& refused);
