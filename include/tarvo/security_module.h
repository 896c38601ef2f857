/* Security protocol modules for the Tarvo browser.
 *
 * A module is a shared library named in the [SecurityProtocols] section of
 * Tarvo.ini, one line per module:
 *
 *     name=entry,library
 *
 * name    the module's name (up to 31 characters), shown in messages;
 * entry   the name of the load entry point the library exports;
 * library the absolute path of the library, or a bare file name, which
 *         is looked for in the program's own folder only.
 *
 * At start-up the browser loads the library, writes the interface version
 * into a zero-filled SpmModuleRecord and calls the entry point, which sets
 * the dispatch function and answers SPM_OK (or SPM_VERSION_MISMATCH when it
 * does not speak the version). From then on the HTTP client calls the
 * dispatch function before each request is sent, for each 2xx answer of a
 * scheme the module registered, and for each 401 and 402 answer of such a
 * scheme. SPM_FORGET_SESSION comes whenever the terminal is readied for
 * the next person (after it was left alone); a module that keeps logins
 * drops them then. SPM_UNLOAD is the last call, at shutdown, before the library is
 * closed. Every call runs on the browser's one thread; a module that faults
 * inside a call is reported by name and never called again.
 *
 * Memory: every pointer inside a header block (the block's texts, its
 * fields, their texts and parameters) belongs to the block and must come
 * from SPM_HOST_ALLOC or SPM_HOST_ALLOC_ZEROED; the browser frees the whole
 * block after the call. A module that takes a field or text out of a block
 * it was handed frees it with SPM_HOST_FREE; one that puts something in
 * allocates it with the host. Anything else in a block (a string literal, a
 * pointer from malloc) makes the browser drop the block.
 */
#ifndef TARVO_SECURITY_MODULE_H
#define TARVO_SECURITY_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Constants are plain int32_t in C++ and enumerators in C. */
#ifdef __cplusplus
#define SPM_CONSTANT(name, value) constexpr int32_t name = value;
#else
#define SPM_CONSTANT(name, value) enum { name = value };
#endif

SPM_CONSTANT(SPM_INTERFACE_VERSION, 2)

/* One argument or result word: wide enough for a pointer. */
typedef uintptr_t spm_word;

/* Results of a module's operations. A result r is a failure when
 * ((r >> 8) & 0x41) == 0x41. */
SPM_CONSTANT(SPM_OK, 0x4000)
SPM_CONSTANT(SPM_REPLACED, 0x4001)     /* send the replacement request instead */
SPM_CONSTANT(SPM_RESEND, 0x4002)       /* send the same request again */
SPM_CONSTANT(SPM_UNWRAP, 0x4004)       /* (SPM_CHECK_200) the document is enveloped */
SPM_CONSTANT(SPM_NEEDS_DIALOG, 0x4005) /* call me again, now free to ask the user */
SPM_CONSTANT(SPM_ENVELOPE, 0x4008)     /* the request must be enveloped */
SPM_CONSTANT(SPM_STEP_FAILED, 0x4100)  /* the repeat with the user did not take place */
SPM_CONSTANT(SPM_NO_ENTRY, 0x4101)     /* no such operation here */
SPM_CONSTANT(SPM_CRASHED, 0x4102)      /* the module faulted during the call */
SPM_CONSTANT(SPM_VERSION_MISMATCH, 0x4103)
#define SPM_FAILED(r) ((((uint32_t)(r) >> 8) & 0x41u) == 0x41u)

/* Operations of a module's dispatch function, with their argument blocks. */
SPM_CONSTANT(SPM_UNLOAD, 0x3000)            /* no block */
SPM_CONSTANT(SPM_LIST_ABILITIES, 0x3002)    /* SpmListAbilitiesArgs */
SPM_CONSTANT(SPM_RESPONSE_AUTH, 0x3003)     /* SpmResponseAuthArgs */
SPM_CONSTANT(SPM_PREPARE_REQUEST, 0x3005)   /* SpmPrepareRequestArgs */
SPM_CONSTANT(SPM_CHECK_200, 0x3006)         /* SpmCheck200Args */
SPM_CONSTANT(SPM_FORGET_SESSION, 0x3007)    /* no block: the terminal is readied for the next person;
                                             * drop every password or token kept for the last one */

/* One parameter of a header value: `; name=value` or `, name`. */
typedef struct SpmHeaderParam {
  struct SpmHeaderParam* next;
  char* separator; /* ";" or "," before it, or null */
  char* name;      /* or null */
  char* value;     /* or null */
  struct SpmHeaderParam* sub; /* written after it, when sent */
} SpmHeaderParam;

typedef struct SpmHeaderField {
  struct SpmHeaderField* next;
  char* name;
  char* value; /* or null */
  SpmHeaderParam* params;
} SpmHeaderField;

/* An HTTP head. A response block has only its fields. */
typedef struct SpmHeaderBlock {
  char* method;
  char* uri;
  char* version;
  char* connect_host; /* host:port the request goes to; not sent */
  char* body;         /* body_length bytes, or null */
  spm_word body_length;
  spm_word proxied;   /* 1: the request goes through a proxy */
  SpmHeaderField* fields;
} SpmHeaderBlock;

typedef struct SpmListAbilitiesArgs {
  SpmHeaderBlock* request; /* may be changed in place (add fields) */
} SpmListAbilitiesArgs;

typedef struct SpmPrepareRequestArgs {
  SpmHeaderBlock* request;     /* may be changed in place */
  SpmHeaderBlock* replacement; /* out, with SPM_REPLACED: a whole new block */
  spm_word first_call;         /* 1 in the load; 0 in the repeat after SPM_NEEDS_DIALOG */
} SpmPrepareRequestArgs;

typedef struct SpmResponseAuthArgs {
  SpmHeaderField* field;       /* the answer's field of the registered scheme */
  SpmHeaderBlock* request;     /* the request that was answered (read only) */
  SpmHeaderBlock* response;    /* read only */
  SpmHeaderBlock* replacement; /* out, with SPM_REPLACED */
  spm_word first_call;
} SpmResponseAuthArgs;

typedef struct SpmCheck200Args {
  SpmHeaderField* field;
  SpmHeaderBlock* request;
  SpmHeaderBlock* response;
} SpmCheck200Args;

/* What the browser hands back and forth; opaque to a module. */
typedef struct SpmHostContext SpmHostContext;

/* Results of the host services. */
SPM_CONSTANT(SPM_HOST_OK, 0x2000)
SPM_CONSTANT(SPM_HOST_FAILED, 0x2100)
SPM_CONSTANT(SPM_HOST_UNKNOWN, 0x2101)
SPM_CONSTANT(SPM_HOST_BAD_ARGUMENT, 0x2103)
SPM_CONSTANT(SPM_HOST_NO_MEMORY, 0x2104)

/* Host services: operation, its block, what goes to the out word. */
SPM_CONSTANT(SPM_HOST_CLEAR, 0x1001)         /* spm_word[1]: set to 0 */
SPM_CONSTANT(SPM_HOST_ALLOC, 0x1003)         /* spm_word[1] size -> out: the memory */
SPM_CONSTANT(SPM_HOST_ALLOC_ZEROED, 0x1004)  /* the same, zero-filled */
SPM_CONSTANT(SPM_HOST_FREE, 0x1005)          /* the memory */
SPM_CONSTANT(SPM_HOST_SHOW_ERROR, 0x1006)    /* a NUL-terminated text, shown as an error */
SPM_CONSTANT(SPM_HOST_NOTHING, 0x1008)
SPM_CONSTANT(SPM_HOST_ADD_SCHEME, 0x1009)    /* SpmSchemeArgs */
SPM_CONSTANT(SPM_HOST_WINDOW, 0x100A)        /* spm_word[1]: 1 -> out: SpmWindowInfo*; 0: frees *out */
SPM_CONSTANT(SPM_HOST_PARSE_VALUE, 0x100B)   /* a NUL-terminated header value -> out: SpmHeaderField* */
SPM_CONSTANT(SPM_HOST_LOAD_URL, 0x100C)      /* SpmLoadUrlArgs */
SPM_CONSTANT(SPM_HOST_ASK_PASSWORD, 0x1010)  /* SpmPasswordArgs; only in the repeat after SPM_NEEDS_DIALOG */
SPM_CONSTANT(SPM_HOST_ADDRESS, 0x1011)       /* no block -> out: the address the request is for, such as
                                              * "https://host:port/path", a text the module frees with
                                              * SPM_HOST_FREE (a request block names only its path or,
                                              * through a proxy, does not say which server it is for) */

typedef struct SpmModuleRecord SpmModuleRecord;

typedef struct SpmSchemeArgs {
  SpmModuleRecord* module; /* the module's own record */
  const char* header;      /* answer field name, such as "WWW-Authenticate" */
  const char* prefix;      /* start of its value, such as "Basic"; null: any */
} SpmSchemeArgs;

typedef struct SpmWindowInfo {
  spm_word instance; /* the browser process */
  spm_word window;   /* the document window's handle (0 when none) */
} SpmWindowInfo;

typedef struct SpmLoadUrlArgs {
  const char* url;
  const char* method; /* "GET", "POST" or "HEAD" */
} SpmLoadUrlArgs;

/* A modal dialog with a user name and a password field. The answers are
 * written NUL-terminated into the module's buffers; the dialog's result is
 * SPM_HOST_OK for OK and SPM_HOST_FAILED for Cancel. */
typedef struct SpmPasswordArgs {
  const char* prompt; /* a line above the fields, such as the realm */
  char* user;
  spm_word user_size;
  char* password;
  spm_word password_size;
} SpmPasswordArgs;

typedef uint32_t (*SpmHostServices)(SpmHostContext* context, uint32_t operation, void* block, spm_word* out);

typedef uint32_t (*SpmDispatch)(uint32_t operation, SpmHostServices host, SpmHostContext* context,
                                SpmModuleRecord* module, void* args);

struct SpmModuleRecord {
  uint32_t interface_version; /* written by the browser */
  uint32_t reserved;
  SpmDispatch dispatch;       /* set by the module */
  char name[32];              /* the name from the preferences line */
  char menu_text[32];
  char help_text[80];
};

/* The load entry point; context is null during the load. */
typedef uint32_t (*SpmLoadEntry)(SpmHostServices host, SpmHostContext* context, SpmModuleRecord* module);

#ifdef __cplusplus
}
#endif

#endif
