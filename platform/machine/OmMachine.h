// OmMachine: identifiers and facts of the host, read from the files the
// kernel and the distribution provide, below the OMVPN_ROOT prefix (so tests
// bring their own tree).
//
//   platform UUID   /sys/class/dmi/id/product_uuid, else /etc/machine-id
//   serial number   /sys/class/dmi/id/product_serial
//   OS version      VERSION_ID of /etc/os-release (else /usr/lib/os-release)
//   processor       the first "model name" of /proc/cpuinfo
//
// The files are outside input: values are trimmed, checked for their form and
// otherwise treated as missing.
#pragma once

#include <optional>
#include <string>

class OmMachine {
public:
    // The host's hardware UUID in its canonical 36-character upper-case form
    // (8-4-4-4-12 hexadecimal digits). The firmware's UUID when readable (it
    // usually needs root), otherwise the machine id (32 hexadecimal digits)
    // laid out the same way; "" when neither is available.
    static std::string platformUuid();

    // The same, telling a missing UUID (nothing) from a firmware UUID that is
    // readable but empty (""); the machine id still stands in for the latter.
    static std::optional<std::string> platformUuidProperty();

    // The firmware's product serial number; "" when unavailable.
    static std::string productSerial();

    // The distribution's version id, for example "12" or "22.04"; "" when
    // unavailable.
    static std::string osVersionId();

    // The processor's model name, for example "Intel(R) Core(TM) i7-8565U
    // CPU @ 1.80GHz"; "" when unavailable.
    static std::string cpuModelName();

    // The kernel's identifier of the running boot (/proc/sys/kernel/random/
    // boot_id, never below the prefix: it is the running kernel's), in its
    // 36-character lower-case form; a new one with every boot. "" when
    // unavailable.
    static std::string bootId();
};
