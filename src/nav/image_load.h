#pragma once
// Fetching the pictures of a page once the page itself has been shown: the
// background first, then every image element that needs loading, through
// the same load path as pages, with at most Max_Connections image Tasks per
// window (or one after another inside the page's Task when the window keeps
// an HTTP connection open).
#include <cstdint>

#include "core/task.h"

struct BrowserWindow;
struct Document;
struct ImageEntry;
struct Request;
struct TargetUrl;

// ImageLoad::mode.
constexpr int IMAGE_LOAD_ELEMENT = 0;
constexpr int IMAGE_LOAD_BACKGROUND = 2;

// What a fetch of one picture needs.
struct ImageLoad {
  ImageEntry* entry = nullptr;
  Request* request = nullptr;   // made by fetch_image_step, freed with it
  TargetUrl* target = nullptr;  // the request's address, likewise
  BrowserWindow* window = nullptr;
  const void* notify = nullptr;  // the key a waiting page Task is blocked on
  int mode = IMAGE_LOAD_ELEMENT;
  int32_t element = -1;
  int32_t result = 0;            // 1 when the load ended with LOAD_DONE
  Document* document = nullptr;  // the page the picture is for
  bool reload = false;           // REQ_RELOAD for the picture
  bool loading_set = false;      // this fetch set IMAGE_LOADING
};

// Frame data of load_document_images_step.
struct DocumentImagesJob {
  BrowserWindow* window = nullptr;
  bool display_images = true;
  bool reload = false;
  int32_t cursor = -1;
  Document* document = nullptr;
};

// States of load_document_images_step.
constexpr int32_t IMAGES_START = 0;
constexpr int32_t IMAGES_NEXT = 1;
constexpr int32_t IMAGES_BACKGROUND = 3;
constexpr int32_t IMAGES_BACKGROUND_DONE = 4;
constexpr int32_t IMAGES_WAIT = 5;
constexpr int32_t IMAGES_MAPS = 6;  // then the maps of pictures that use one from elsewhere
// States of fetch_image_step.
constexpr int32_t FETCH_START = 0;
constexpr int32_t FETCH_LOADED = 1;
constexpr int32_t FETCH_SHOWN = 2;
// States of image_task_step.
constexpr int32_t IMAGE_TASK_START = 0;
constexpr int32_t IMAGE_TASK_FETCHED = 1;

// Frame data of image_task_step.
struct ImageTaskData {
  ImageLoad load;
  BrowserWindow* window = nullptr;
  Task* spawner = nullptr;
  const void* notify = nullptr;
  bool counted = false;
};

// The load manager's image hook (frame data InlineImageJob of load_hooks.h):
// runs load_document_images_step for the window's current Document.
int32_t inline_images_step(BrowserWindow* window, int32_t state, void** data);
int32_t load_document_images_step(BrowserWindow* window, int32_t state, void** data);
int32_t queue_image_step(BrowserWindow* window, int32_t state, void** data);
int32_t image_task_step(BrowserWindow* window, int32_t state, void** data);
int32_t fetch_image_step(BrowserWindow* window, int32_t state, void** data);

// Frame data of fetch_map_step.
struct MapRecord;
struct MapFetch {
  MapRecord* map = nullptr;
  Request* request = nullptr;
  TargetUrl* target = nullptr;
  int32_t result = 0;
  bool status_pushed = false;
  ~MapFetch();
};
// Fetches the document a map lives in ("www/map"), when the map is not
// loaded; a fetch that does not define it leaves it not found.
int32_t fetch_map_step(BrowserWindow* window, int32_t state, void** data);

// True when the window keeps an open HTTP connection.
bool window_has_kept_http(const BrowserWindow* window);
// Marks the pictures of a Document for loading again (all, or only those
// that failed or stopped part-way).
void mark_document_images_reload(Document* document, bool unfinished_only, bool with_maps);
