/*
 * Loads pictures from a local server into image views and buttons and checks what they show
 * before, during and after a load. The views go through the process-wide shared manager and cache,
 * so state can pass from one test to the next, and tests clear or remove what would disturb them.
 * Most loads follow one path: hold the shared downloader, start the load, look at the placeholder,
 * release, then wait for the completion recorded in an Outcome. Colours tell which picture is
 * showing: white is the placeholder, green an image set or cached beforehand, red and blue come
 * from the server.
 */
#include "ui/image/PicWebImageViews.h"
#include "ui/image/PicWebImageViewsDeprecated.h"

#include "tests/support/TestSupport.h"
#include "tests/ui_image/integration/ImageServer.h"

using fwtest::waitFor;
using namespace fixtures;

namespace {

// The colour of an image's top-left pixel.
Rgba colourOf(const std::shared_ptr<const ui::Image>& image) {
    // A missing image or bitmap reads as kClear, so a colour check on an empty view fails as a
    // mismatch and does not follow a null pointer.
    return image && image->bitmap() ? pixelAt(*image->bitmap(), 0, 0) : kClear;
}

// Holds the shared downloader's queue for the scope, so loads wait until released.
struct HeldDownloads {
    HeldDownloads() { PicWebImageManager::sharedManager()->imageDownloader()->setSuspended(true); }
    // Releasing in the destructor also covers a test that leaves the scope early at a failed
    // ASSERT; otherwise the shared downloader would stay suspended for the tests after it.
    ~HeldDownloads() { release(); }
    void release() { PicWebImageManager::sharedManager()->imageDownloader()->setSuspended(false); }
};

// What a view-level completion heard.
struct Outcome {
    // Each call overwrites the fields below, so they show the last one, and the count tells
    // whether there were more. As block() captures a bare pointer, the Outcome must outlive the
    // load.
    int calls = 0;
    std::shared_ptr<ui::Image> image;
    std::optional<fnd::Error> error;
    std::optional<fnd::Url> url;
    PicImageSetCompletionBlock block() {
        return [this](std::shared_ptr<ui::Image> got, std::optional<fnd::Error> failure, PicImageCacheSource,
                      std::optional<fnd::Url> imageURL) {
            ++calls;
            image = got;
            error = failure;
            url = imageURL;
        };
    }
};

// Goes through PNG data and back, so the result is a decoded image like those from the server, and
// colours are compared with near().
std::shared_ptr<ui::Image> solid(Rgba colour) {
    return ui::Image::fromData(makePng(2, 2, [colour](int, int) { return colour; }));
}

// The views load through the shared manager, whose downloader is given the watchdog's
// time-out.
class PicWebImageViewsTest : public ::testing::Test {
protected:
    void SetUp() override { fwtest::withWatchdogTimeout(PicWebImageManager::sharedManager()->imageDownloader()); }
};

} // namespace

TEST_F(PicWebImageViewsTest, AReusedViewShowsOnlyItsLastUrl) {
    fwtest::ImageServer server;
    server.putPng("/first.png", kRed);
    server.putPng("/second.png", kBlue);
    auto view = ui::ImageView::make();
    auto placeholder = solid(kWhite);
    Outcome first, second;
    {
        // Keeps the first load from finishing before the second replaces it, so the test does not
        // depend on how fast the server answers.
        HeldDownloads held;
        pic_setImageWithURL(view, server.url("/first.png"), placeholder, first.block());
        EXPECT_EQ(view->image(), placeholder) << "the placeholder shows at once";
        EXPECT_EQ(pic_imageURL(*view)->absoluteString(), server.url("/first.png"));
        pic_setImageWithURL(view, server.url("/second.png"), placeholder, second.block());
    }
    ASSERT_TRUE(waitFor([&] { return second.calls == 1; }));
    // Gives a late completion of the first load its chance to run before its count is checked.
    fwtest::flushMain();
    EXPECT_EQ(first.calls, 0) << "the load the view gave up says nothing";
    EXPECT_TRUE(near(colourOf(view->image()), kBlue));
    EXPECT_EQ(second.url->absoluteString(), server.url("/second.png"));
    EXPECT_EQ(pic_imageURL(*view)->absoluteString(), server.url("/second.png"));

    // No URL: the running load stops, the URL and the image go.
    Outcome none;
    // The completion runs before the call returns, so nothing is waited for. The error is the
    // view's own, with code -1, and not the -1100 the manager gives for a missing URL.
    pic_setImageWithURL(view, std::nullopt, nullptr, none.block());
    EXPECT_FALSE(view->image());
    EXPECT_FALSE(pic_imageURL(*view));
    ASSERT_EQ(none.calls, 1);
    EXPECT_EQ(none.error->domain, PicWebImageErrorDomain);
    EXPECT_EQ(none.error->code, -1);
    EXPECT_EQ(none.error->localizedDescription, "Trying to load a nil url");
    EXPECT_FALSE(none.url);
}

TEST_F(PicWebImageViewsTest, OptionsDecideWhatTheViewShows) {
    fwtest::ImageServer server;
    server.putPng("/red.png", kRed);
    // The manager remembers a URL that failed for the life of the process, and another run of
    // this test can be given the same port: the missing picture's URL is one of this run's own.
    static int runs = 0;
    const std::string missing = "/missing-" + std::to_string(++runs) + ".png";
    auto placeholder = solid(kWhite);
    auto previous = solid(kGreen);
    // `whileLoading` is the colour expected right after the call, `after` the one expected once
    // the completion has come.
    struct Case {
        const char* name;
        std::string path;
        PicImageLoadOptions options;
        Rgba whileLoading;
        Rgba after;
        bool completionGetsImage;
    };
    // The view starts out green in each row. With the delayed placeholder it stays green during
    // the load and turns white only if no image comes; a picture that arrives takes it straight to
    // red. In the last row the white placeholder stays, though the completion gets the image.
    const Case cases[] = {
        { "plain", "/red.png", 0, kWhite, kRed, true },
        { "delay placeholder, image arrives", "/red.png", PicImageLoadDelayPlaceholder, kGreen, kRed, true },
        { "delay placeholder, no image", missing, PicImageLoadDelayPlaceholder, kGreen, kWhite, false },
        { "avoid auto set", "/red.png", PicImageLoadAvoidAutoSetImage, kWhite, kWhite, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A memory hit answers within the call, so red.png left over from an earlier row would
        // replace the placeholder before the loading colour could be checked.
        PicImageCache::sharedImageCache()->clearMemory();
        auto view = ui::ImageView::make();
        view->setImage(previous);
        Outcome outcome;
        {
            HeldDownloads held;
            pic_setImageWithURL(view, server.url(c.path), placeholder, c.options, outcome.block());
            EXPECT_TRUE(near(colourOf(view->image()), c.whileLoading));
        }
        ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
        EXPECT_TRUE(near(colourOf(view->image()), c.after));
        EXPECT_EQ(outcome.image != nullptr, c.completionGetsImage);
    }
}

TEST_F(PicWebImageViewsTest, APreviouslyCachedPictureStandsInForThePlaceholder) {
    fwtest::ImageServer server;
    server.putPng("/again.png", kRed);
    server.putPng("/fresh.png", kBlue);
    auto placeholder = solid(kWhite);
    std::string again = server.url("/again.png");
    auto key = PicWebImageManager::sharedManager()->cacheKeyForURL(fnd::Url::parse(again));
    // Green is stored under the key of an address whose picture on the server is red, so the
    // colour on show tells the cached copy from a download.
    PicImageCache::sharedImageCache()->storeImage(solid(kGreen), key, false);

    // The load answers from memory and, asked not to, leaves the view alone: what it
    // shows is the placeholder it was given.
    auto view = ui::ImageView::make();
    Outcome cached;
    pic_setImageWithPreviousCachedImageWithURL(view, again, placeholder, PicImageLoadAvoidAutoSetImage, nullptr,
                                               cached.block());
    // The count is already 1 with no wait, because the image was found in memory.
    EXPECT_EQ(cached.calls, 1);
    EXPECT_TRUE(near(colourOf(view->image()), kGreen)) << "the cached picture, not the given placeholder";

    Outcome fresh;
    {
        HeldDownloads held;
        pic_setImageWithPreviousCachedImageWithURL(view, server.url("/fresh.png"), placeholder, 0, nullptr,
                                                   fresh.block());
        EXPECT_EQ(view->image(), placeholder) << "nothing cached: the given placeholder";
    }
    ASSERT_TRUE(waitFor([&] { return fresh.calls == 1; }));
    EXPECT_TRUE(near(colourOf(view->image()), kBlue));
    PicImageCache::sharedImageCache()->removeImageForKey(key, false);
}

TEST_F(PicWebImageViewsTest, ActivityIndicatorShowsWhileLoading) {
    fwtest::ImageServer server;
    server.putPng("/spin.png");
    auto view = ui::ImageView::make();
    setShowActivityIndicatorView(*view, true);
    setIndicatorStyle(*view, ui::ActivityIndicatorStyle::Gray);
    Outcome outcome;
    {
        // With the download held, the load cannot end and take the indicator away before it has
        // been examined.
        HeldDownloads held;
        pic_setImageWithURL(view, server.url("/spin.png"), outcome.block());
        auto indicator = activityIndicator(*view);
        ASSERT_TRUE(indicator);
        EXPECT_EQ(indicator->superview(), view.get());
        EXPECT_TRUE(indicator->isAnimating());
        EXPECT_EQ(indicator->style(), ui::ActivityIndicatorStyle::Gray);
    }
    ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
    EXPECT_FALSE(activityIndicator(*view));
    // The indicator was the view's only subview, so an empty list shows that it was taken out of
    // the view and not merely stopped.
    EXPECT_TRUE(view->subviews().empty());
}

TEST_F(PicWebImageViewsTest, SequencesAndHighlightedImages) {
    fwtest::ImageServer server;
    server.putPng("/f1.png", kRed);
    server.putPng("/f2.png", kBlue);
    auto view = ui::ImageView::make();
    // The middle picture is not on the server. It is left out of the sequence, and the other two
    // still make an animation of 2 frames.
    pic_setAnimationImagesWithURLs(view, { server.url("/f1.png"), server.url("/nothing.png"), server.url("/f2.png") });
    ASSERT_TRUE(waitFor([&] { return view->animationImages().size() == 2; }));
    // Two frames may be in place while the missing picture is still being asked for. Waiting for
    // an idle manager lets that load end before the animation is checked.
    ASSERT_TRUE(waitFor([&] { return !PicWebImageManager::sharedManager()->isRunning(); }));
    EXPECT_TRUE(view->isAnimating());
    pic_setAnimationImagesWithURLs(view, {});
    EXPECT_EQ(view->animationImages().size(), 2u) << "an empty list only cancels";

    Outcome highlighted;
    pic_setHighlightedImageWithURL(view, server.url("/f2.png"), highlighted.block());
    ASSERT_TRUE(waitFor([&] { return highlighted.calls == 1; }));
    EXPECT_TRUE(near(colourOf(view->highlightedImage()), kBlue));
    EXPECT_FALSE(pic_imageURL(*view)) << "highlighted loads keep no URL";
}

TEST_F(PicWebImageViewsTest, ButtonsLoadPerState) {
    fwtest::ImageServer server;
    server.putPng("/normal.png", kRed);
    server.putPng("/back.png", kBlue);
    auto button = ui::Button::make();
    auto placeholder = solid(kWhite);
    Outcome image, background;
    pic_setImageWithURL(button, server.url("/normal.png"), ui::kControlStateNormal, placeholder, image.block());
    // Read before the main thread gets to run any answer, so the placeholder is still there
    // although the downloader is not held.
    EXPECT_EQ(button->imageForState(ui::kControlStateNormal), placeholder);
    pic_setBackgroundImageWithURL(button, server.url("/back.png"), ui::kControlStateSelected, background.block());
    // The image and the background are loaded for different states of one button and must not
    // cancel each other, so both completions have to come.
    ASSERT_TRUE(waitFor([&] { return image.calls == 1 && background.calls == 1; }));
    EXPECT_TRUE(near(colourOf(button->imageForState(ui::kControlStateNormal)), kRed));
    EXPECT_TRUE(near(colourOf(button->backgroundImageForState(ui::kControlStateSelected)), kBlue));

    EXPECT_EQ(pic_imageURLForState(*button, ui::kControlStateNormal)->absoluteString(), server.url("/normal.png"));
    EXPECT_FALSE(pic_imageURLForState(*button, ui::kControlStateSelected)) << "background loads keep no URL";
    // The selected state has only a background, whose URL is not kept, so the button's current URL
    // has to come from the normal state.
    button->setSelected(true);
    EXPECT_EQ(pic_currentImageURL(*button)->absoluteString(), server.url("/normal.png"))
        << "a state without a URL answers the normal state's";
    EXPECT_EQ(currentImageURL(*button), pic_currentImageURL(*button));

    Outcome cleared;
    // The older form of the call, whose completion is given no URL. A missing URL still forgets
    // the stored one and reports code -1 before the call returns.
    setImageWithURL(button, std::nullopt, ui::kControlStateNormal,
                    [&](std::shared_ptr<ui::Image>, std::optional<fnd::Error> error, PicImageCacheSource) {
                        cleared.calls++;
                        cleared.error = error;
                    });
    EXPECT_FALSE(pic_imageURLForState(*button, ui::kControlStateNormal));
    EXPECT_EQ(cleared.calls, 1);
    EXPECT_EQ(cleared.error->code, -1);
}
