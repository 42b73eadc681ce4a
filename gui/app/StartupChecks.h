// The start-up's refusals that show a native message box: a system older
// than the product supports, and an application started from a mounted disk
// image rather than from its installed place.
//
// On this system the version is the distribution's (os-release below the
// root prefix), whose minimum is Debian 12; a version that cannot be read is
// not refused. The disk-image test keeps its literal form: an application
// path that begins with "/Volumes/".
#pragma once

#include <memory>
#include <string>

class TaveloTranslator;

// The lowest supported distribution version (major, minor).
inline constexpr int kMinimumSystemMajor = 12;
inline constexpr int kMinimumSystemMinor = 0;

// Whether `major`.`minor` is below the minimum.
bool isSystemVersionBelowMinimum(int major, int minor);
// Whether `applicationPath` lies on a mounted disk image; a path shorter
// than "/Volumes/" never does.
bool isPathOnMountedDiskImage(const std::string& applicationPath);

// True (after the message box) when the system is too old.
bool checkAndWarnAboutIncompatible(const std::shared_ptr<TaveloTranslator>& translator);
// True (after the message box) when the application runs from a disk image.
bool checkAndWarnAboutExecutedFromDisk(const std::shared_ptr<TaveloTranslator>& translator);
