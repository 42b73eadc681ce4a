// The views' resources (the globe's shaders, cube map, pin and the flags)
// live in a static library, whose Qt resources are registered only when
// asked for: everything that reads them calls this first. Any thread; the
// first call registers them.
#pragma once

void initViewResources();
