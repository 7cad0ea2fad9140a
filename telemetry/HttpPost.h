#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace rev::telem
{
/** How one POST is made. */
struct HttpOptions
{
    int connectTimeoutMs = 8000;
    /** An exchange that moves no byte for this long ends, so that a server that accepts and never
        answers can't hold the thread; a slow upload that moves goes on. */
    int stallSeconds = 30;
    /** The whole exchange at most, so that a server trickling a byte now and then can't hold the
        thread: a minute, twice the stall window and room for a large dump on a slow line. */
    int totalTimeoutMs = 60000;
    /** Called on the posting thread about every 250 ms while the exchange runs (the caller keeps
        its own schedules going); may be empty. */
    std::function<void()> whileWaiting;
    /** Answer bytes kept; the rest is read and dropped. */
    size_t maxAnswerBytes = 256;
    /** A certificate file to trust in place of the system's (tests); verification stays on. */
    std::string trustedCertificateFile;
};

struct HttpAnswer
{
    /** The HTTP status, or 0 when no answer came (refused, timed out, cancelled, not allowed). */
    int status = 0;
    std::string body;
};

/** Whether an address may be posted to: https, or plain http to the loopback host (tests). */
bool isAllowedAddress (const std::string& url);

/** POSTs bodies with libcurl, following no redirect (a 3xx is the answer), over https with the
    peer and host verified. cancel() (any thread) aborts the exchange in flight at once and every
    later one; post() runs on one thread at a time. */
class HttpClient
{
public:
    HttpAnswer post (const std::string& url, const std::vector<std::string>& headers, const std::string& body, const HttpOptions& options);

    void cancel();
    bool isCancelled() const noexcept { return cancelled.load(); }

private:
    std::atomic<bool> cancelled{ false };
    std::mutex lock;          // guards inFlight (the posting thread and cancel())
    void* inFlight = nullptr; // the CURLM of the exchange under way
};
} // namespace rev::telem
