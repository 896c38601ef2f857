#pragma once
// Names of the numbered texts; the texts themselves are in string_table.cpp.
// Numbers without a name here have no text (load_text gives "").
//
// The file-filter texts (TXT_FILTER_...) hold pairs of description and
// pattern, each ending with a NUL, and the list ends with an empty
// description: walk them from text_of (load_text keeps the NULs too).

// Status texts of menu commands; the number is the command's own.
constexpr int TXT_HELP_RELOAD = 27;
constexpr int TXT_HELP_ABOUT = 31;

// File filters of the save and open dialogs.
constexpr int TXT_FILTER_AIFF = 58;
constexpr int TXT_FILTER_ALL = 59;
constexpr int TXT_FILTER_AU = 60;
constexpr int TXT_FILTER_EXE = 61;
constexpr int TXT_FILTER_GIF = 62;
constexpr int TXT_FILTER_HTML_FILES = 63;
constexpr int TXT_FILTER_HTML_TEXT = 64;
constexpr int TXT_FILTER_JPEG = 66;
constexpr int TXT_FILTER_TEXT = 67;

constexpr int TXT_ABOUT_CAPTION = 70;
constexpr int TXT_ABOUT_VERSION = 71;
constexpr int TXT_OUT_OF_MEMORY = 74;
constexpr int TXT_EXPORT_HISTORY = 75;
constexpr int TXT_EXPORT_HOTLIST = 76;
constexpr int TXT_UNKNOWN_SIZE = 86;
constexpr int TXT_CHOOSE_HANDLING = 87;
constexpr int TXT_SAVE_AS = 88;
constexpr int TXT_CONFIRM_EXIT = 111;
constexpr int TXT_SUBMIT = 112;
constexpr int TXT_RESET = 113;
constexpr int TXT_SOUND_SECONDS = 114;
constexpr int TXT_SOUND_SECOND = 115;
constexpr int TXT_SOUND_ZERO = 116;
constexpr int TXT_WAITING_ON_MODAL = 122;
constexpr int TXT_LINK_IMAGE_MAP = 124;
constexpr int TXT_LINK_PREFIX = 125;
constexpr int TXT_NO_LINK = 126;
constexpr int TXT_FALLBACK_PAGE = 127;
constexpr int TXT_HOTLIST_FILE = 128;
constexpr int TXT_GLOBHIST_FILE = 129;
constexpr int TXT_EXEC_FAILED = 132;
constexpr int TXT_SPM_LOAD_CRASH = 134;
constexpr int TXT_SPM_LOAD_FAILED = 135;
constexpr int TXT_SPM_NO_LIBRARY = 136;
constexpr int TXT_SPM_NO_ENTRY_POINT = 137;
constexpr int TXT_SPM_VERSION_MISMATCH = 138;
constexpr int TXT_SPM_CRASH = 141;
constexpr int TXT_ERROR_CODE_PREFIX = 143;
constexpr int TXT_PREV_INSTANCE = 144;
constexpr int TXT_CANNOT_REGISTER_CLASS = 145;
constexpr int TXT_CANNOT_CREATE_WINDOW = 146;
constexpr int TXT_CANNOT_CREATE_FONT = 148;
constexpr int TXT_CANNOT_CREATE_DIALOG = 149;
constexpr int TXT_NOT_IMPLEMENTED = 150;
constexpr int TXT_CANNOT_FORWARD = 152;

// Progress texts.
constexpr int TXT_CONNECTING_HTTP = 20000;
constexpr int TXT_FINDING_ADDRESS = 20003;
constexpr int TXT_FETCHING_IMAGE = 20004;
constexpr int TXT_LOADING_IMAGES = 20005;
constexpr int TXT_ACCESSING_URL = 20006;
constexpr int TXT_CONNECTING_FTP = 20007;
constexpr int TXT_LOGGING_INTO_FTP = 20008;
constexpr int TXT_FTP_DATA_CONNECTION = 20009;
constexpr int TXT_SENDING_FTP = 20010;
constexpr int TXT_RECEIVING_FTP_LISTING = 20011;
constexpr int TXT_CONNECTING_GOPHER = 20012;
constexpr int TXT_SENDING_GOPHER = 20013;
constexpr int TXT_RECEIVING_GOPHER = 20014;
constexpr int TXT_CONNECTING_MAIL = 20015;
constexpr int TXT_PROCESSING_AIFF = 20019;
constexpr int TXT_PROCESSING_AU = 20020;

// Pieces of generated pages.
constexpr int TXT_HISTORY_TITLE = 20023;
constexpr int TXT_HISTORY_HEADING = 20024;
constexpr int TXT_HOTLIST_TITLE = 20025;
constexpr int TXT_HOTLIST_HEADING = 20026;
constexpr int TXT_NEWSGROUPS_TITLE = 20027;
constexpr int TXT_NEWSGROUP_TITLE = 20028;
constexpr int TXT_NEWSGROUP_SUMMARY = 20029;
constexpr int TXT_EARLIER_ARTICLES = 20030;
constexpr int TXT_LATER_ARTICLES = 20031;
constexpr int TXT_NO_SUBJECT = 20032;
constexpr int TXT_NEWSGROUPS_LABEL = 20033;
constexpr int TXT_REFERENCES_LABEL = 20034;
constexpr int TXT_CONNECTING_NEWS = 20035;
constexpr int TXT_RETRIEVING_ARTICLE = 20036;
constexpr int TXT_RETRIEVING_GROUP_LIST = 20037;
constexpr int TXT_RETRIEVING_ARTICLE_LIST = 20038;
constexpr int TXT_DOCUMENT_MOVED = 20040;
constexpr int TXT_DOWNLOADING = 20041;
constexpr int TXT_RETRIEVING_HEAD = 20042;
constexpr int TXT_LOADING_MAPS = 20043;
constexpr int TXT_NO_DOCUMENT = 20046;
constexpr int TXT_UNTITLED = 20047;
constexpr int TXT_IMAGE_LABEL = 20048;
constexpr int TXT_ISINDEX_PROMPT = 20049;
constexpr int TXT_SIZE_BYTES = 20050;
constexpr int TXT_SIZE_THOUSANDS = 20051;
constexpr int TXT_SIZE_MB = 20052;

// Error messages.
constexpr int TXT_JOIN = 20054;
constexpr int TXT_NO_MEMORY_TASK = 20055;
constexpr int TXT_NOT_FOUND = 20056;
constexpr int TXT_NETWORK_INIT_FAILED = 20060;
constexpr int TXT_NO_ADDRESS = 20061;
constexpr int TXT_LOAD_FAILED = 20062;
constexpr int TXT_NO_URL = 20063;
constexpr int TXT_UNEXPECTED_RESPONSE = 20064;
constexpr int TXT_INVALID_REQUEST = 20065;
constexpr int TXT_FORBIDDEN = 20066;
constexpr int TXT_SERVER_NOT_FOUND = 20067;
constexpr int TXT_NO_CONTENT = 20068;
constexpr int TXT_SERVER_PROBLEM = 20069;
constexpr int TXT_PARSER_NO_MEMORY = 20070;
constexpr int TXT_IMAGE_NO_MEMORY = 20071;
constexpr int TXT_DISK_FULL = 20074;
constexpr int TXT_IMAGE_MAP_NOT_LOADED = 20076;
constexpr int TXT_HOTLIST_DUPLICATE = 20078;
constexpr int TXT_NO_NEWS_SERVER = 20081;
constexpr int TXT_NEWS_FORBIDDEN = 20082;
constexpr int TXT_NO_SUCH_GROUP = 20083;
constexpr int TXT_BAD_ARTICLE_RANGE = 20084;
constexpr int TXT_EMPTY_GROUP = 20085;
constexpr int TXT_NO_XHDR = 20086;
constexpr int TXT_NO_PASSIVE_FTP = 20087;
constexpr int TXT_UNKNOWN_PROTOCOL = 20088;
constexpr int TXT_TELNET_NEEDED = 20089;
constexpr int TXT_TELNET_NEEDED_USER = 20090;
constexpr int TXT_BAD_IMAGE = 20092;
constexpr int TXT_NO_SOUND_DEVICE = 20093;
constexpr int TXT_SOUND_NO_MEMORY = 20094;
constexpr int TXT_BAD_SOUND = 20095;
constexpr int TXT_SOUND_BUSY = 20096;
constexpr int TXT_SPM_ENVELOPE = 20098;
constexpr int TXT_SPM_ENVELOPE_UNSUPPORTED = 20099;
constexpr int TXT_SPM_ENVELOPE_ABORTED = 20100;
constexpr int TXT_SPM_UNWRAP = 20101;
constexpr int TXT_SPM_UNWRAP_UNSUPPORTED = 20102;
constexpr int TXT_SPM_UNWRAP_AS_RECEIVED = 20103;
constexpr int TXT_AUTH_TOO_MANY = 20104;
constexpr int TXT_AUTH_UNSUPPORTED = 20105;
constexpr int TXT_PAYMENT_UNSUPPORTED = 20106;
constexpr int TXT_MAIL_BAD_SENDER = 20107;
constexpr int TXT_MAIL_NO_CONNECTION = 20108;
constexpr int TXT_MAIL_UNKNOWN_RECIPIENT = 20109;
constexpr int TXT_MAIL_NO_SERVER = 20110;
constexpr int TXT_MAIL_BAD_SERVER = 20111;
constexpr int TXT_MAIL_SENDING_GREETING = 20112;
constexpr int TXT_MAIL_SENDING_SENDER = 20113;
constexpr int TXT_MAIL_SENDING_RECIPIENT = 20114;
constexpr int TXT_MAIL_SENDING_DATA = 20115;
constexpr int TXT_MAIL_BAD_RECIPIENT = 20116;
// A document that grew past the size shown in a window.
constexpr int TXT_DOCUMENT_TOO_LARGE = 20117;

// Gopher and CSO pages.
constexpr int TXT_GOPHER_INDEX = 20121;
constexpr int TXT_CSO_INDEX = 20122;
constexpr int TXT_GOPHER_MENU = 20123;
constexpr int TXT_CSO_RESULTS = 20124;

// The copyright acknowledgement, shown joined in order; read it with text_of,
// some parts are longer than the load_text buffer.
constexpr int TXT_COPYRIGHT_FIRST = 20125;
constexpr int TXT_COPYRIGHT_JPEG = 20126;
constexpr int TXT_COPYRIGHT_GIF = 20127;
constexpr int TXT_COPYRIGHT_QT = 20128;
constexpr int TXT_COPYRIGHT_LAST = 20129;

// Secure connections: what stopped one, for the host named by %s.
constexpr int TXT_CERT_UNTRUSTED = 20140;
constexpr int TXT_CERT_EXPIRED = 20141;
constexpr int TXT_CERT_NOT_YET_VALID = 20142;
constexpr int TXT_CERT_OTHER_NAME = 20143;
constexpr int TXT_SECURE_FAILED = 20144;
// Security modules: a library named by a relative path (module, path); a
// replacement request that is too large or not built as the header says.
constexpr int TXT_SPM_RELATIVE_LIBRARY = 20147;
constexpr int TXT_SPM_BAD_REQUEST = 20148;
constexpr int TXT_MAIL_FIELD_LINES = 20149;
