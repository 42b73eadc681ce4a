// Where a location's downloaded flag picture lives and where it is fetched
// from. Flag ids come from the backend's site list, so an id is used only
// when it is a plain name ([A-Za-z0-9_.-], not "." or ".."): anything else
// could climb out of the download folder or change the request's path, and
// gets no file and no URL (the row keeps the nil flag).
#pragma once

#include <QString>

namespace siteflags {

// Whether a backend-given name may become one file name or URL path segment.
bool isPlainName(const QString& name);
// "flag_<lower-cased id>.png"; empty for an id that is not a plain name.
QString flagFileName(const QString& flagId);
// <base>/vel-data/0/flags/globe/0/128x128/<id as given>.png, the id
// percent-encoded as one path segment; empty for an id that is not a plain
// name or an empty base.
QString flagDownloadUrl(const QString& baseUrl, const QString& flagId);

} // namespace siteflags
