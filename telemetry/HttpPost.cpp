/*
 * Sends one POST through a libcurl multi handle that the calling thread drives itself, so that the
 * wait can be cut short. post() turns away an address that isAllowedAddress() refuses, sets up the
 * easy handle, publishes the multi handle as inFlight and then alternates between moving bytes and
 * polling. cancel() sets a flag that stays set and wakes the poll through inFlight, which both
 * sides touch under lock. A status and body come back only when the transfer ended without error
 * and no cancel came in; otherwise the answer is empty with status 0.
 */
#include "telemetry/HttpPost.h"

#include <curl/curl.h>

#include <memory>

namespace rev::telem
{
namespace
{
struct Received
{
    std::string body;
    size_t limit = 0;
};

size_t keepAnswer (char* data, size_t size, size_t count, void* user)
{
    auto& received = *static_cast<Received*> (user);
    const size_t bytes = size * count;
    // With a limit of 256 and 200 bytes held, a block of 100 adds 56; later blocks add nothing.
    if (received.body.size() < received.limit)
        received.body.append (data, std::min (bytes, received.limit - received.body.size()));
    // libcurl takes a smaller count than it passed as a write error and would fail the transfer,
    // so dropped bytes are reported as taken too.
    return bytes;
}

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once (once, []
                    { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

bool isLoopbackHost (const std::string& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

struct EasyDeleter
{
    void operator() (CURL* handle) const { curl_easy_cleanup (handle); }
};
struct MultiDeleter
{
    void operator() (CURLM* handle) const { curl_multi_cleanup (handle); }
};
struct ListDeleter
{
    void operator() (curl_slist* list) const { curl_slist_free_all (list); }
};

void configure (CURL* easy, const std::string& url, curl_slist* headers, const std::string& body, const HttpOptions& options, Received& received)
{
    curl_easy_setopt (easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would disturb the other threads of
    // the process.
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (easy, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the body must outlive the transfer; the
    // explicit size lets it hold zero bytes.
    curl_easy_setopt (easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t> (body.size()));
    curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long> (options.connectTimeoutMs));
    curl_easy_setopt (easy, CURLOPT_TIMEOUT_MS, static_cast<long> (options.totalTimeoutMs));
    // Together with the next option: below 1 byte a second for stallSeconds, the transfer ends
    // with an error.
    curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, static_cast<long> (options.stallSeconds));
    curl_easy_setopt (easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.trustedCertificateFile.empty())
        curl_easy_setopt (easy, CURLOPT_CAINFO, options.trustedCertificateFile.c_str());
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, keepAnswer);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &received);
}
} // namespace

bool isAllowedAddress (const std::string& url)
{
    initialiseCurlOnce();
    // libcurl's own parser decides what the host is, so the check and the transfer read the
    // address alike. With flags 0, an address without a scheme is an error and is refused.
    std::unique_ptr<CURLU, decltype (&curl_url_cleanup)> parsed (curl_url(), curl_url_cleanup);
    if (parsed == nullptr || curl_url_set (parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get (parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get (parsed.get(), CURLUPART_HOST, &host, 0);
    const std::string schemeText = scheme != nullptr ? scheme : "";
    const std::string hostText = host != nullptr ? host : "";
    curl_free (scheme);
    curl_free (host);
    return schemeText == "https" || (schemeText == "http" && isLoopbackHost (hostText));
}

HttpAnswer HttpClient::post (const std::string& url, const std::vector<std::string>& headers, const std::string& body, const HttpOptions& options)
{
    if (cancelled.load() || !isAllowedAddress (url))
        return {};

    std::unique_ptr<CURL, EasyDeleter> easy (curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi (curl_multi_init());
    if (easy == nullptr || multi == nullptr)
        return {};
    std::unique_ptr<curl_slist, ListDeleter> headerList;
    for (const auto& header : headers)
        headerList.reset (curl_slist_append (headerList.release(), header.c_str()));

    Received received;
    received.limit = options.maxAnswerBytes;
    configure (easy.get(), url, headerList.get(), body, options, received);
    curl_multi_add_handle (multi.get(), easy.get());
    {
        // A cancel() that came before this found no handle to wake, but its flag is already set
        // and ends the loop below before the first step.
        const std::lock_guard<std::mutex> hold (lock);
        inFlight = multi.get();
    }

    int running = 1;
    while (running > 0 && !cancelled.load())
    {
        if (curl_multi_perform (multi.get(), &running) != CURLM_OK)
            break;
        // Sleeps until a socket is ready, cancel() wakes it or 250 ms pass, which also paces
        // whileWaiting.
        if (running > 0)
            curl_multi_poll (multi.get(), nullptr, 0, 250, nullptr);
        if (running > 0 && options.whileWaiting)
            options.whileWaiting();
    }
    {
        // Must come before the multi handle is destroyed: once this lock is held, cancel() has
        // either finished with the handle or will find null.
        const std::lock_guard<std::mutex> hold (lock);
        inFlight = nullptr;
    }

    HttpAnswer answer;
    int left = 0;
    while (auto* message = curl_multi_info_read (multi.get(), &left))
    {
        long status = 0;
        // A 404 or 503 is also CURLE_OK here and reaches the caller as its status; timeouts and
        // broken connections are not.
        if (message->msg == CURLMSG_DONE && message->data.result == CURLE_OK && !cancelled.load()
            && curl_easy_getinfo (easy.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
            answer = { static_cast<int> (status), received.body };
    }
    curl_multi_remove_handle (multi.get(), easy.get());
    return answer;
}

void HttpClient::cancel()
{
    // The flag goes first, so that the thread woken below sees it when it tests the loop
    // condition.
    cancelled.store (true);
    const std::lock_guard<std::mutex> hold (lock);
    if (inFlight != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (inFlight));
}
} // namespace rev::telem
