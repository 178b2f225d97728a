#pragma once
/* The interface of the vision component, the face plug-in of the optional runtime
 * (libtidyfold_vision.so). The plug-in links OpenCV; the program does not. The
 * program finds the plug-in's one entry point, tidyfold_vision_api(), and checks
 * the interface version before it uses anything else. Plain C, so that the
 * program and a plug-in built apart agree on the layout. New entries are only
 * ever appended, with a new version number. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TIDYFOLD_VISION_API_VERSION 1u
#define TIDYFOLD_VISION_API_SYMBOL "tidyfold_vision_api"

typedef struct TidyfoldVisionApi {
    uint32_t version; /* TIDYFOLD_VISION_API_VERSION of the plug-in */
    /* The version text of the OpenCV the plug-in runs on, e.g. "4.6.0". */
    const char *(*opencv_version)(void);
} TidyfoldVisionApi;

typedef const TidyfoldVisionApi *(*TidyfoldVisionApiEntry)(void);

#ifdef __cplusplus
}
#endif
