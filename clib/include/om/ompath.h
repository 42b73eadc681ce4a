/* A relative path built from components: each component is copied, must be
 * non-empty and must not contain '/'; the rendered text joins them with the
 * directory separator. */
#ifndef OM_OMPATH_H
#define OM_OMPATH_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_path om_path;

om_path* om_path_create(void);
/* 0, or -1 (logged) for an empty component, one with a '/', or no memory. */
int om_path_append(om_path* path, const char* name);
/* The rendered path ("" for no components), owned by the path until the
 * next append or the destroy; null when memory runs out. */
const char* om_path_peek(om_path* path);
void om_path_destroy(om_path* path);

#ifdef __cplusplus
}
#endif

#endif
