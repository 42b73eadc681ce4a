/* Result codes shared by the signed-manifest library and the wide-string,
 * buffer and file layer (OMsysutil): both report with the same numbers. */
#ifndef KORA2_KORA2ERROR_H
#define KORA2_KORA2ERROR_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum Kora2ErrorEnum {
    KORA2_SUCCESS = 0,
    KORA2_ERR_INVALID_PARAM = 2,
    KORA2_ERR_MEM_ALLOC = 3,
    KORA2_ERR_INVALID_DATA = 6,
    KORA2_ERR_FILE_OPEN = 7
} Kora2ErrorEnum;

#ifdef __cplusplus
}
#endif

#endif
