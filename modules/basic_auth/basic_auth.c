/* HTTP Basic authentication as a security module: it claims the
 * "WWW-Authenticate: Basic" answers, asks the user for a name and password
 * in its repeat with the user, and sends the request again with an
 * Authorization field. It keeps nothing: each 401 asks again, and the
 * password is wiped from its buffers as soon as the field is made. */
#include <string.h>

#include "tarvo/security_module.h"

#define FIELD_ROOM 256

static SpmHostServices host;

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

static int same_name(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? (char)(*a + 32) : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? (char)(*b + 32) : *b;
    if (x != y) return 0;
  }
  return *a == *b;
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

/* "Enter your user name and password for REALM." from the answer's field. */
static void prompt_for(SpmHostContext* context, const SpmHeaderField* field, char* prompt, size_t size) {
  spm_word out = 0;
  const char* realm = NULL;
  SpmHeaderField* parsed = NULL;
  const SpmHeaderParam* p;
  if (field && field->value && host(context, SPM_HOST_PARSE_VALUE, field->value, &out) == SPM_HOST_OK)
    parsed = (SpmHeaderField*)out;
  for (p = parsed ? parsed->params : NULL; p; p = p->next)
    if (p->name && same_name(p->name, "realm") && p->value) realm = p->value;
  if (realm) {
    size_t n = strlen(realm);
    if (n >= 2 && realm[0] == '"' && realm[n - 1] == '"') {
      realm += 1;
      n -= 2;
    }
    if (n > size - 64) n = size - 64;
    strcpy(prompt, "Enter your user name and password for ");
    strncat(prompt, realm, n);
    strcat(prompt, ".");
  } else {
    strcpy(prompt, "Enter your user name and password.");
  }
  if (parsed) {
    host_free(context, parsed->name);
    host_free(context, parsed->value);
    free_params(context, parsed->params);
    host_free(context, parsed);
  }
}

static uint32_t answer_401(SpmHostContext* context, SpmResponseAuthArgs* args) {
  char prompt[FIELD_ROOM];
  char user[FIELD_ROOM];
  char password[FIELD_ROOM];
  char pair[2 * FIELD_ROOM + 2];
  char value[sizeof "Basic " + (sizeof pair + 2) / 3 * 4];
  SpmPasswordArgs ask;
  uint32_t result = SPM_OK;
  /* The load itself cannot ask the user: come back in the repeat. */
  if (args->first_call) return SPM_NEEDS_DIALOG;
  prompt_for(context, args->field, prompt, sizeof prompt);
  ask.prompt = prompt;
  ask.user = user;
  ask.user_size = sizeof user;
  ask.password = password;
  ask.password_size = sizeof password;
  user[0] = password[0] = 0;
  if (host(context, SPM_HOST_ASK_PASSWORD, &ask, NULL) != SPM_HOST_OK) return SPM_OK; /* cancelled: show the answer */
  /* A colon would move the split between name and password. */
  if (!strchr(user, ':')) {
    strcpy(pair, user);
    strcat(pair, ":");
    strcat(pair, password);
    strcpy(value, "Basic ");
    base64((const unsigned char*)pair, strlen(pair), value + 6);
    args->replacement = with_authorization(context, args->request, value);
    if (args->replacement) result = SPM_REPLACED;
  }
  memset(password, 0, sizeof password);
  memset(pair, 0, sizeof pair);
  memset(value, 0, sizeof value);
  return result;
}

static uint32_t dispatch(uint32_t operation, SpmHostServices services, SpmHostContext* context, SpmModuleRecord* module,
                         void* args) {
  (void)services;
  (void)module;
  switch (operation) {
    case SPM_RESPONSE_AUTH:
      return answer_401(context, args);
    case SPM_UNLOAD:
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
