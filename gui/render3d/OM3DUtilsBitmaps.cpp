// Bitmaps by URI: the request goes to the application's callback on a thread
// of its own, the answer is decoded by Qt on another.
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DUri.h"
#include "gui/render3d/OM3DUtils.h"

#include <QImage>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

// Empty until the application assigns it; loadBitmapAsync copies it on the calling thread, so a
// load in flight keeps the function it started with.
std::function<void(const std::shared_ptr<om3d::UriRequest>&)> om3dUriRequestCallback;

namespace OM3DUtils {

namespace {

constexpr const char* kBitmapsTag = "OM3DUtils";

// A blocking load gives up after this long without an answer.
constexpr std::chrono::seconds kLoadBitmapLimit{30};

std::string normalisedUri(const std::string& uri)
{
    // Looks for ":/" anywhere, not just at the front: "a.png" becomes ":/a.png", while ":/a.png"
    // and names with a scheme such as "file:/a.png" stay as they are.
    return uri.find(":/") != std::string::npos ? uri : ":/" + uri;
}

OM3DLoadBitmapCallbackArgs emptyArgs(const std::string& uri)
{
    OM3DLoadBitmapCallbackArgs args;
    args.uri = uri;
    // An empty buffer rather than a null pointer, so callbacks can look at its size without a null
    // test.
    args.bitmap.pixels = std::make_shared<std::vector<uint8_t>>();
    return args;
}

// The caller's callback, run exactly once: with the answer, or with an empty
// bitmap when the request goes away unanswered (the application's callback
// threw, or dropped it), so no one waits for an answer that cannot come.
class ResponseOnce {
public:
    ResponseOnce(std::string uri, std::function<void(OM3DLoadBitmapCallbackArgs&)> callback)
        : m_uri(std::move(uri)), m_callback(std::move(callback))
    {
    }
    ~ResponseOnce()
    {
        if (m_answered.exchange(true))
            return;
        OM3DLogWarning(kBitmapsTag, "No response for %s", m_uri.c_str());
        auto args = emptyArgs(m_uri);
        // Runs inside a destructor, so an exception leaving the callback here would end the
        // program.
        m_callback(args);
    }
    ResponseOnce(const ResponseOnce&) = delete;
    ResponseOnce& operator=(const ResponseOnce&) = delete;

    void answer(OM3DLoadBitmapCallbackArgs& args)
    {
        // exchange hands back the earlier value: of several answers, even from different threads
        // at once, one sees false and runs the callback, and the rest return.
        if (m_answered.exchange(true))
            return;
        m_callback(args);
    }

private:
    std::string m_uri;
    std::function<void(OM3DLoadBitmapCallbackArgs&)> m_callback;
    std::atomic<bool> m_answered{false};
};

void onResponse(const std::shared_ptr<om3d::UriResponse>& response, const std::string& uri,
                const std::shared_ptr<OM3DLoadBitmapOptions>& options, ResponseOnce& once)
{
    OM3DLogVerbose(kBitmapsTag, "got response");
    auto args = emptyArgs(uri);
    const bool hasBody = response && response->body && !response->body->empty();
    if (hasBody) {
        const auto type = response->headers.find("Content-Type");
        // rfind at position 0 is a prefix test: "image/jpeg" passes, "text/html" does not. The
        // header name has to match in case too, as the map compares exactly.
        if (type != response->headers.end() && type->second.rfind("image/", 0) == 0)
            args.bitmap = decodeBitmapAsync(response->body, options).get();
        else
            OM3DLogError(kBitmapsTag, "Missing or invalid Content-Type");
    } else {
        OM3DLogWarning(kBitmapsTag, "Failed to load image %s", uri.c_str());
    }
    once.answer(args);
}

} // namespace

std::future<void> loadBitmapAsync(const std::string& rawUri, const OM3DLoadBitmapOptions& options,
                                  std::function<void(OM3DLoadBitmapCallbackArgs&)> callback)
{
    const std::string uri = normalisedUri(rawUri);
    // The loader thread gets its own copy of the installed callback.
    const auto requestCallback = om3dUriRequestCallback;
    if (!requestCallback) {
        OM3DLogWarning(kBitmapsTag, "Request callback not set");
        // Even with nothing to request, the callback runs on another thread, so callers need not
        // handle a call from inside this function.
        return std::async(std::launch::async, [uri, callback] {
            auto args = emptyArgs(uri);
            callback(args);
        });
    }
    auto sharedOptions = std::make_shared<OM3DLoadBitmapOptions>(options);
    return std::async(std::launch::async, [uri, sharedOptions, callback, requestCallback] {
        OM3DLogVerbose(kBitmapsTag, "requesting uri resource");
        auto once = std::make_shared<ResponseOnce>(uri, callback);
        auto request = std::make_shared<om3d::UriRequest>();
        request->uri = uri;
        request->acceptedContentType = "image/png";
        request->onResponse = [uri, sharedOptions, once](const std::shared_ptr<om3d::UriResponse>& response) {
            onResponse(response, uri, sharedOptions, *once);
        };
        // Leaves the onResponse closure as the only owner: the unanswered case fires once the
        // request and any copies of that closure are gone.
        once.reset();
        // The application may keep the request and answer after this returns; the future is then
        // ready before the callback has run.
        requestCallback(request);
    });
}

OM3DBitmap loadBitmap(const std::string& uri, const OM3DLoadBitmapOptions& options)
{
    struct Result {
        std::mutex mutex;
        std::condition_variable done;
        bool ready = false;
        OM3DBitmap bitmap;
    };
    // Shared with the callback, since an answer may still arrive after the wait below has given up
    // and this function has returned.
    auto result = std::make_shared<Result>();
    {
        // Leaving this block destroys the future, which waits for the task. The mutex is therefore
        // locked only afterwards: held across that wait, it would deadlock with a callback that
        // answers within the task. The time limit also starts counting only then.
        auto task = loadBitmapAsync(uri, options, [result](OM3DLoadBitmapCallbackArgs& args) {
            std::lock_guard<std::mutex> lock(result->mutex);
            result->bitmap = args.bitmap;
            result->ready = true;
            result->done.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(result->mutex);
    if (!result->done.wait_for(lock, kLoadBitmapLimit, [&] { return result->ready; })) {
        OM3DLogError(kBitmapsTag, "No answer for %s", uri.c_str());
        return OM3DBitmap();
    }
    return result->bitmap;
}

std::future<OM3DBitmap> decodeBitmapAsync(std::shared_ptr<std::vector<uint8_t>> bytes,
                                          std::shared_ptr<OM3DLoadBitmapOptions> options)
{
    return std::async(std::launch::async, [bytes, options] {
        OM3DLogVerbose(kBitmapsTag, "in decode task");
        OM3DBitmap result;
        result.pixels = std::make_shared<std::vector<uint8_t>>();
        QImage image;
        if (!bytes || !image.loadFromData(bytes->data(), static_cast<int>(bytes->size()))) {
            OM3DLogError(kBitmapsTag, "Failed to load image from byte array");
            return result;
        }
        // Scaling needs both sizes: 64 x 0 gives 0 and keeps the image's own size.
        if (options->width * options->height != 0)
            image = image.scaled(options->width, options->height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (image.width() < 1 || image.height() < 1) {
            OM3DLogError(kBitmapsTag, "Invalid size");
            return result;
        }
        // Flips the rows once here and once more below, which cancels out to top row first; with
        // one component imageToPixels does the reversing instead.
        if (options->components > 1 && !options->bottomRowFirst)
            image = image.mirrored();
        // GL's layout: RGBA bytes, not premultiplied, bottom row first.
        image = image.convertToFormat(QImage::Format_RGBA8888).mirrored();
        // RGBA8888 rows have no padding, so this is 4; four components are copied as they are, a
        // 100 x 50 image as 50 rows of 400 bytes.
        const int bpp = image.bytesPerLine() / image.width();
        if (bpp == options->components) {
            const size_t rowBytes = static_cast<size_t>(image.width()) * static_cast<size_t>(bpp);
            result.pixels->resize(rowBytes * static_cast<size_t>(image.height()));
            for (int row = 0; row < image.height(); ++row)
                std::memcpy(result.pixels->data() + rowBytes * static_cast<size_t>(row), image.constScanLine(row),
                            rowBytes);
        } else if (options->components == 1) {
            imageToPixels(image, *result.pixels, !options->bottomRowFirst);
        } else {
            OM3DLogFatal(kBitmapsTag, "Image conversion from components %d to %d not implemented", bpp, options->components);
        }
        result.width = image.width();
        result.height = image.height();
        return result;
    });
}

} // namespace OM3DUtils
