/* HTTP Basic authentication as a security module: it claims the
 * "WWW-Authenticate: Basic" answers, asks the user for a name and password
 * in its repeat with the user, and sends the request again with an
 * Authorization field.
 *
 * What the user typed is kept for the rest of the session, in this
 * module's memory only, for the server and realm it was asked for: later
 * requests to that server at or below the folder of the first protected
 * page carry it from the start, so a protected site asks once and not for
 * every page and picture. A 401 for a kept realm is answered with the kept
 * pair once; when the server refuses it (the password was changed) it is
 * forgotten and the user is asked again. Nothing is kept on disk, nothing
 * is shown, and every copy is wiped when it is dropped, when the terminal
 * is readied for the next person and at unload. */
#define _DEFAULT_SOURCE /* explicit_bzero: a plain memset before a return may be left out */
#include <string.h>

#include "tarvo/security_module.h"

#define FIELD_ROOM 256
#define SERVER_ROOM 320
#define PATH_ROOM 2048
#define VALUE_ROOM (sizeof "Basic " + (2 * FIELD_ROOM + 2 + 2) / 3 * 4)
#define KEPT_PAIRS 32

static SpmHostServices host;

/* One pair that was typed for a server's realm, kept as the field value
 * it makes. */
typedef struct {
  int used;
  unsigned long last_use; /* the least recently used goes when all are taken */
  char server[SERVER_ROOM];  /* "scheme://host:port" */
  char realm[FIELD_ROOM];
  char folder[PATH_ROOM];    /* sent from the start at or below it; ends in '/' */
  char value[VALUE_ROOM];    /* "Basic base64(user:password)" */
} KeptPair;

static KeptPair kept[KEPT_PAIRS];
static unsigned long uses;

static void* host_alloc(SpmHostContext* context, size_t size) {
  spm_word words[1] = {size};
  spm_word out = 0;
  if (host(context, SPM_HOST_ALLOC_ZEROED, words, &out) != SPM_HOST_OK) return NULL;
  return (void*)out;
}

static void host_free(SpmHostContext* context, void* p) {
  if (p) host(context, SPM_HOST_FREE, p, NULL);
}

static char* copy_text(SpmHostContext* context, const char* text) {
  size_t n;
  char* p;
  if (!text) return NULL;
  n = strlen(text);
  p = host_alloc(context, n + 1);
  if (p) memcpy(p, text, n + 1);
  return p;
}

static SpmHeaderParam* copy_params(SpmHostContext* context, const SpmHeaderParam* from) {
  SpmHeaderParam* head = NULL;
  SpmHeaderParam** tail = &head;
  for (; from; from = from->next) {
    SpmHeaderParam* p = host_alloc(context, sizeof *p);
    if (!p) break;
    p->separator = copy_text(context, from->separator);
    p->name = copy_text(context, from->name);
    p->value = copy_text(context, from->value);
    p->sub = copy_params(context, from->sub);
    *tail = p;
    tail = &p->next;
  }
  return head;
}

static void free_params(SpmHostContext* context, SpmHeaderParam* p) {
  while (p) {
    SpmHeaderParam* next = p->next;
    host_free(context, p->separator);
    host_free(context, p->name);
    host_free(context, p->value);
    free_params(context, p->sub);
    host_free(context, p);
    p = next;
  }
}

static char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

static int same_name(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return 0;
  return *a == *b;
}

/* The first n characters of a and b, ignoring case. */
static int same_name_n(const char* a, const char* b, size_t n) {
  size_t i;
  for (i = 0; i < n; ++i)
    if (!a[i] || lower(a[i]) != lower(b[i])) return 0;
  return 1;
}

static void base64(const unsigned char* in, size_t n, char* out) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i;
  for (i = 0; i + 2 < n; i += 3) {
    *out++ = digits[in[i] >> 2];
    *out++ = digits[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    *out++ = digits[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)];
    *out++ = digits[in[i + 2] & 63];
  }
  if (i < n) {
    *out++ = digits[in[i] >> 2];
    if (i + 1 < n) {
      *out++ = digits[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
      *out++ = digits[(in[i + 1] & 15) << 2];
    } else {
      *out++ = digits[(in[i] & 3) << 4];
      *out++ = '=';
    }
    *out++ = '=';
  }
  *out = 0;
}

/* The request again, its Authorization field (if any) replaced. */
static SpmHeaderBlock* with_authorization(SpmHostContext* context, const SpmHeaderBlock* request, const char* value) {
  SpmHeaderBlock* b = host_alloc(context, sizeof *b);
  SpmHeaderField** tail;
  const SpmHeaderField* f;
  SpmHeaderField* auth;
  if (!b) return NULL;
  b->method = copy_text(context, request->method);
  b->uri = copy_text(context, request->uri);
  b->version = copy_text(context, request->version);
  b->connect_host = copy_text(context, request->connect_host);
  if (request->body) {
    b->body = host_alloc(context, request->body_length + 1);
    if (b->body) {
      memcpy(b->body, request->body, request->body_length);
      b->body_length = request->body_length;
    }
  }
  b->proxied = request->proxied;
  tail = &b->fields;
  for (f = request->fields; f; f = f->next) {
    SpmHeaderField* c;
    if (f->name && same_name(f->name, "Authorization")) continue;
    c = host_alloc(context, sizeof *c);
    if (!c) break;
    c->name = copy_text(context, f->name);
    c->value = copy_text(context, f->value);
    c->params = copy_params(context, f->params);
    *tail = c;
    tail = &c->next;
  }
  auth = host_alloc(context, sizeof *auth);
  if (auth) {
    auth->name = copy_text(context, "Authorization");
    auth->value = copy_text(context, value);
    *tail = auth;
  }
  return b;
}

/* The realm the answer's field names, without its quotes; "" when none. */
static void realm_of(SpmHostContext* context, const SpmHeaderField* field, char* realm, size_t size) {
  spm_word out = 0;
  SpmHeaderField* parsed = NULL;
  const SpmHeaderParam* p;
  realm[0] = 0;
  if (field && field->value && host(context, SPM_HOST_PARSE_VALUE, field->value, &out) == SPM_HOST_OK)
    parsed = (SpmHeaderField*)out;
  for (p = parsed ? parsed->params : NULL; p; p = p->next)
    if (p->name && same_name(p->name, "realm") && p->value) {
      const char* r = p->value;
      size_t n = strlen(r);
      if (n >= 2 && r[0] == '"' && r[n - 1] == '"') {
        r += 1;
        n -= 2;
      }
      if (n >= size) n = size - 1;
      memcpy(realm, r, n);
      realm[n] = 0;
    }
  if (parsed) {
    host_free(context, parsed->name);
    host_free(context, parsed->value);
    free_params(context, parsed->params);
    host_free(context, parsed);
  }
}

/* The server ("scheme://host:port", the host in lower case, the default
 * port written out) and the path (without query) of an http or https
 * address; 0 for any other address or one that does not fit. */
static int split_address(const char* address, char* server, char* path) {
  const char* at = strstr(address, "://");
  const char* authority;
  const char* end;
  const char* host_start;
  const char* host_end;
  const char* port = NULL;
  const char* p;
  size_t n = 0, scheme_length, i;
  int secure;
  if (!at) return 0;
  scheme_length = (size_t)(at - address);
  if (scheme_length == 4 && same_name_n(address, "http", 4)) secure = 0;
  else if (scheme_length == 5 && same_name_n(address, "https", 5)) secure = 1;
  else return 0;
  authority = at + 3;
  end = authority + strcspn(authority, "/?#");
  /* A name and password written in the address are not part of the server. */
  host_start = authority;
  for (p = authority; p < end; ++p)
    if (*p == '@') host_start = p + 1;
  if (*host_start == '[') {
    host_end = memchr(host_start, ']', (size_t)(end - host_start));
    if (!host_end) return 0;
    ++host_end;
  } else {
    host_end = memchr(host_start, ':', (size_t)(end - host_start));
    if (!host_end) host_end = end;
  }
  if (host_end == host_start) return 0;
  if (host_end < end) {
    if (*host_end != ':') return 0;
    port = host_end + 1;
    for (p = port; p < end; ++p)
      if (*p < '0' || *p > '9') return 0;
    if (end - port > 5) return 0;
    if (port == end) port = NULL;
  }
  if (scheme_length + 3 + (size_t)(host_end - host_start) + 7 >= SERVER_ROOM) return 0;
  for (i = 0; i < scheme_length; ++i) server[n++] = lower(address[i]);
  memcpy(server + n, "://", 3);
  n += 3;
  for (p = host_start; p < host_end; ++p) server[n++] = lower(*p);
  server[n++] = ':';
  if (port) {
    while (port < end - 1 && *port == '0') ++port; /* "080" is port 80 */
    memcpy(server + n, port, (size_t)(end - port));
    n += (size_t)(end - port);
  } else {
    strcpy(server + n, secure ? "443" : "80");
    n += strlen(server + n);
  }
  server[n] = 0;
  if (*end != '/') {
    strcpy(path, "/");
    return 1;
  }
  n = strcspn(end, "?#");
  if (n >= PATH_ROOM) return 0;
  memcpy(path, end, n);
  path[n] = 0;
  return 1;
}

/* Where the request being handled goes, from the host; 0 when the host
 * cannot say or it is no http or https address. */
static int request_server(SpmHostContext* context, char* server, char* path) {
  spm_word out = 0;
  int found;
  if (host(context, SPM_HOST_ADDRESS, NULL, &out) != SPM_HOST_OK || !out) return 0;
  found = split_address((const char*)out, server, path);
  host_free(context, (void*)out);
  return found;
}

static const char* authorization_of(const SpmHeaderBlock* request) {
  const SpmHeaderField* f;
  for (f = request ? request->fields : NULL; f; f = f->next)
    if (f->name && same_name(f->name, "Authorization")) return f->value ? f->value : "";
  return NULL;
}

static void forget(KeptPair* pair) { explicit_bzero(pair, sizeof *pair); }

static KeptPair* kept_for_realm(const char* server, const char* realm) {
  size_t i;
  for (i = 0; i < KEPT_PAIRS; ++i)
    if (kept[i].used && strcmp(kept[i].server, server) == 0 && strcmp(kept[i].realm, realm) == 0) return &kept[i];
  return NULL;
}

static int at_or_below(const char* path, const char* folder) { return strncmp(path, folder, strlen(folder)) == 0; }

/* The pair whose folder holds the path most closely. */
static KeptPair* kept_for_path(const char* server, const char* path) {
  KeptPair* best = NULL;
  size_t i;
  for (i = 0; i < KEPT_PAIRS; ++i) {
    KeptPair* k = &kept[i];
    if (!k->used || strcmp(k->server, server) != 0 || !at_or_below(path, k->folder)) continue;
    if (!best || strlen(k->folder) > strlen(best->folder) ||
        (strlen(k->folder) == strlen(best->folder) && k->last_use > best->last_use))
      best = k;
  }
  return best;
}

/* The folder a path is in: up to its last '/'. */
static void folder_of(const char* path, char* folder) {
  const char* slash = strrchr(path, '/');
  size_t n = slash ? (size_t)(slash - path) + 1 : 0;
  if (n == 0) {
    strcpy(folder, "/");
    return;
  }
  memcpy(folder, path, n);
  folder[n] = 0;
}

/* The server asked for the realm's pair outside its folder too: the folder
 * becomes the one both lie in. */
static void widen(KeptPair* pair, const char* path) {
  size_t i = 0, last_slash = 0;
  while (pair->folder[i] && path[i] == pair->folder[i]) {
    if (path[i] == '/') last_slash = i;
    ++i;
  }
  if (!pair->folder[i]) return;
  pair->folder[last_slash + 1] = 0;
}

static void keep(const char* server, const char* realm, const char* path, const char* value) {
  KeptPair* pair = kept_for_realm(server, realm);
  size_t i;
  if (strlen(realm) >= FIELD_ROOM || strlen(value) >= VALUE_ROOM) return;
  if (!pair) {
    pair = &kept[0];
    for (i = 0; i < KEPT_PAIRS; ++i) {
      if (!kept[i].used) {
        pair = &kept[i];
        break;
      }
      if (kept[i].last_use < pair->last_use) pair = &kept[i];
    }
  }
  forget(pair);
  pair->used = 1;
  pair->last_use = ++uses;
  strcpy(pair->server, server);
  strcpy(pair->realm, realm);
  folder_of(path, pair->folder);
  strcpy(pair->value, value);
}

static uint32_t send_with(SpmHostContext* context, const SpmHeaderBlock* request, SpmHeaderBlock** replacement,
                          KeptPair* pair) {
  pair->last_use = ++uses;
  *replacement = with_authorization(context, request, pair->value);
  return *replacement ? SPM_REPLACED : SPM_OK;
}

/* Before a request goes out: the kept pair for its server and folder. */
static uint32_t prepare(SpmHostContext* context, SpmPrepareRequestArgs* args) {
  char server[SERVER_ROOM];
  char path[PATH_ROOM];
  KeptPair* pair;
  /* A request that already says who it is for is left as it is. */
  if (!args->first_call || authorization_of(args->request)) return SPM_NO_ENTRY;
  if (!request_server(context, server, path)) return SPM_NO_ENTRY;
  pair = kept_for_path(server, path);
  if (!pair) return SPM_NO_ENTRY;
  return send_with(context, args->request, &args->replacement, pair);
}

static uint32_t answer_401(SpmHostContext* context, SpmResponseAuthArgs* args) {
  char prompt[FIELD_ROOM + 64];
  char realm[FIELD_ROOM];
  char server[SERVER_ROOM];
  char path[PATH_ROOM];
  char user[FIELD_ROOM];
  char password[FIELD_ROOM];
  char pair[2 * FIELD_ROOM + 2];
  char value[VALUE_ROOM];
  SpmPasswordArgs ask;
  uint32_t result = SPM_OK;
  int known;
  KeptPair* kept_pair;
  realm_of(context, args->field, realm, sizeof realm);
  known = request_server(context, server, path);
  kept_pair = known ? kept_for_realm(server, realm) : NULL;
  if (kept_pair) {
    const char* sent = authorization_of(args->request);
    /* Refused: the password has changed since it was typed. */
    if (sent && strcmp(sent, kept_pair->value) == 0) {
      forget(kept_pair);
    } else {
      widen(kept_pair, path);
      return send_with(context, args->request, &args->replacement, kept_pair);
    }
  }
  /* The load itself cannot ask the user: come back in the repeat. */
  if (args->first_call) return SPM_NEEDS_DIALOG;
  if (realm[0]) {
    strcpy(prompt, "Enter your user name and password for ");
    strcat(prompt, realm);
    strcat(prompt, ".");
  } else {
    strcpy(prompt, "Enter your user name and password.");
  }
  ask.prompt = prompt;
  ask.user = user;
  ask.user_size = sizeof user;
  ask.password = password;
  ask.password_size = sizeof password;
  user[0] = password[0] = 0;
  if (host(context, SPM_HOST_ASK_PASSWORD, &ask, NULL) == SPM_HOST_OK && !strchr(user, ':')) {
    /* A colon in the name would move the split between name and password. */
    strcpy(pair, user);
    strcat(pair, ":");
    strcat(pair, password);
    strcpy(value, "Basic ");
    base64((const unsigned char*)pair, strlen(pair), value + 6);
    if (known) keep(server, realm, path, value);
    args->replacement = with_authorization(context, args->request, value);
    if (args->replacement) result = SPM_REPLACED;
  }
  /* Cancelled, or a name that cannot be sent: the answer is shown. */
  explicit_bzero(password, sizeof password);
  explicit_bzero(pair, sizeof pair);
  explicit_bzero(value, sizeof value);
  return result;
}

static uint32_t dispatch(uint32_t operation, SpmHostServices services, SpmHostContext* context, SpmModuleRecord* module,
                         void* args) {
  (void)services;
  (void)module;
  switch (operation) {
    case SPM_PREPARE_REQUEST:
      return prepare(context, args);
    case SPM_RESPONSE_AUTH:
      return answer_401(context, args);
    case SPM_FORGET_SESSION:
    case SPM_UNLOAD:
      explicit_bzero(kept, sizeof kept);
      uses = 0;
      return SPM_OK;
    default:
      return SPM_NO_ENTRY;
  }
}

uint32_t basic_auth_load(SpmHostServices services, SpmHostContext* context, SpmModuleRecord* module) {
  SpmSchemeArgs scheme;
  if (module->interface_version != SPM_INTERFACE_VERSION) return SPM_VERSION_MISMATCH;
  host = services;
  module->dispatch = dispatch;
  strcpy(module->menu_text, "Basic authentication");
  scheme.module = module;
  scheme.header = "WWW-Authenticate";
  scheme.prefix = "Basic";
  if (host(context, SPM_HOST_ADD_SCHEME, &scheme, NULL) != SPM_HOST_OK) return SPM_STEP_FAILED;
  return SPM_OK;
}
