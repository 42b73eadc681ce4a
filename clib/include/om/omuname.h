/* Operating system and machine names for the update client's User-Agent. */
#ifndef OM_OMUNAME_H
#define OM_OMUNAME_H

#ifdef __cplusplus
extern "C" {
#endif

/* New texts (release with om_free), or NULL. */
char* om_uname_sysname(void);
char* om_uname_architecture(void);

#ifdef __cplusplus
}
#endif

#endif
