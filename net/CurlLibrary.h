// libcurl, loaded when the first HTTP transfer needs it rather than with the program:
// a session that never fetches (a direct connection) then never maps libcurl and the
// TLS, Kerberos and LDAP libraries under it.
//
// Threads: LoadCurl may be called from any thread; the first call loads the library and
// runs curl_global_init once for the process (libcurl's global state is not safe to set
// up from two threads at once), and every later call returns the same outcome. The
// library is never unloaded.
#pragma once

#include <curl/curl.h>

#include <string>

// The calls the HTTP fetch makes, taken from the loaded library.
struct CurlLibrary {
    CURL* (*easyInit)();
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    CURLcode (*easyPerform)(CURL*);
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
    void (*easyCleanup)(CURL*);
    curl_slist* (*slistAppend)(curl_slist*, const char*);
    void (*slistFreeAll)(curl_slist*);
};

// libcurl ready for transfers, or null with `error` telling why it could not be loaded.
const CurlLibrary* LoadCurl(std::string& error);
