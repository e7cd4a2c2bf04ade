// Painting the local image into the drawing window: the widening of scaled paints to
// whole blocks, the exact source blocks they read, and paints in a live session.
#include <gtest/gtest.h>

#include "platform/PresenterInput.h"
#include "platform/Surface.h"
#include "tests/viewer/ViewerFixture.h"
#include "viewer/ImagePaint.h"

namespace qvtest {
namespace {

using platform::Rect;

struct GeometryCase {
    const char* name;
    Rect paint;
    bool scaled;
    int num, den, scrollX, scrollY;
    Rect target, source;
};

TEST(PaintGeometryTest, WidensToWholeBlocksAndReadsTheirSource) {
    const GeometryCase cases[] = {
        // 1/2: already whole blocks of one window pixel; the source is twice as large.
        {"half", {3, 3, 5, 5}, true, 1, 2, 0, 0, {3, 3, 5, 5}, {6, 6, 10, 10}},
        // 3/2: widened to blocks of three window pixels.
        {"three-halves", {4, 0, 5, 1}, true, 3, 2, 0, 0, {3, 0, 6, 3}, {2, 0, 4, 2}},
        // Unscaled, scrolled: window column 0 shows image column 100.
        {"scrolled", {0, 0, 1, 10}, false, 1, 1, 100, 7, {0, 0, 1, 10}, {100, 7, 101, 17}},
        // Scaled and scrolled: the blocks are whole in image-plus-scroll coordinates.
        {"scaled-scrolled", {0, 0, 2, 2}, true, 3, 2, 1, 4, {-1, -1, 2, 2}, {0, 2, 2, 4}},
        // 100/171 (a fit-to-window scale): a one-pixel paint reads whole source blocks.
        {"fit",
         {748, 598, 749, 599},
         true,
         100,
         171,
         0,
         0,
         {700, 500, 800, 600},
         {1197, 855, 1368, 1026}},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const viewer::PaintBlocks b =
            viewer::PaintGeometry(c.paint, c.scaled, c.num, c.den, c.scrollX, c.scrollY);
        EXPECT_EQ(b.target.left, c.target.left);
        EXPECT_EQ(b.target.top, c.target.top);
        EXPECT_EQ(b.target.right, c.target.right);
        EXPECT_EQ(b.target.bottom, c.target.bottom);
        EXPECT_EQ(b.source.left, c.source.left);
        EXPECT_EQ(b.source.top, c.source.top);
        EXPECT_EQ(b.source.right, c.source.right);
        EXPECT_EQ(b.source.bottom, c.source.bottom);
    }
}

// An image of one colour with a block of another: a paint that reads exactly the block
// gives exactly the block's colour, and one pixel off would mix the two.
TEST(PaintFromImageTest, ScaledPaintsReadExactlyTheirSourceBlock) {
    struct Case {
        const char* name;
        Rect paint;
        int num, den;
        Rect block;  // where the marked block lies in the image
        Rect shown;  // the window pixels that show it
    } cases[] = {
        {"half", {3, 3, 5, 5}, 1, 2, {6, 6, 10, 10}, {3, 3, 5, 5}},
        {"three-halves", {4, 0, 5, 1}, 3, 2, {2, 0, 4, 2}, {3, 0, 6, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Surface image(40, 40);
        image.Fill(Rect{0, 0, 40, 40}, 0x102030);
        image.Fill(c.block, 0xF0E0D0);
        platform::Surface window(30, 30);
        window.Fill(Rect{0, 0, 30, 30}, 0x000001);
        viewer::PaintFromImage(image, window, c.paint, true, c.num, c.den, 0, 0);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 30; ++x) {
                const bool inside = x >= c.shown.left && x < c.shown.right && y >= c.shown.top &&
                                    y < c.shown.bottom;
                ASSERT_EQ(window.GetPixel(x, y), inside ? 0xF0E0D0u : 0x000001u)
                    << "at " << x << "," << y;
            }
        }
    }
}

TEST(PaintFromImageTest, UnscaledPaintCopiesTheScrolledColumns) {
    platform::Surface image(300, 20);
    for (int x = 0; x < 300; ++x) {
        image.Fill(Rect{x, 0, x + 1, 20}, static_cast<platform::Colour>(x * 0x010203));
    }
    platform::Surface window(50, 20);
    viewer::PaintFromImage(image, window, Rect{0, 0, 50, 20}, false, 1, 1, 100, 0);
    for (int x = 0; x < 50; ++x) {
        EXPECT_EQ(window.GetPixel(x, 5), image.GetPixel(x + 100, 5));
    }
}

// The window as a whole, painted by many small invalidations, equals one paint of the
// whole window: neighbouring scaled paints agree because each covers whole blocks.
TEST_F(ViewerTest, PiecewiseScaledPaintsEqualOneWholePaint) {
    Start(300, 200);
    // The frame's client becomes 200 x 150: fit-to-window scale 100/150 = 2/3.
    Rect r{0, 0, 200, 150};
    platform::AdjustWindowRect(r, platform::GetWindowStyle(view->Frame()));
    platform::MoveWindow(view->Frame(), 10, 10, r.Width(), r.Height());
    ASSERT_EQ(session->Options().scaleNum, 2);
    ASSERT_EQ(session->Options().scaleDen, 3);

    remote->Model().Noise(0, 0, 300, 200, 7);
    const std::size_t requests = remote->RequestCount();
    ASSERT_TRUE(remote->SendUpdate({UpdateRect::Raw(0, 0, 300, 200)}));
    ASSERT_TRUE(PumpUntil([&] { return remote->RequestCount() > requests; }));
    for (const Rect& part : {Rect{7, 5, 20, 9}, Rect{101, 77, 103, 140}, Rect{0, 199, 300, 200},
                             Rect{299, 0, 300, 200}, Rect{150, 100, 151, 101}}) {
        remote->Model().FillRect(part.left, part.top, part.Width(), part.Height(), 0xFFFFFF);
        const std::size_t before = remote->RequestCount();
        ASSERT_TRUE(remote->SendUpdate({UpdateRect::Raw(
            static_cast<std::uint16_t>(part.left), static_cast<std::uint16_t>(part.top),
            static_cast<std::uint16_t>(part.Width()), static_cast<std::uint16_t>(part.Height()))}));
        ASSERT_TRUE(PumpUntil([&] { return remote->RequestCount() > before; }));
    }
    Drain();

    platform::Surface* shown = platform::GetWindowSurface(view->DrawingWindow());
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->Width(), 200);
    ASSERT_EQ(shown->Height(), 134);  // ceil(200 * 2 / 3)
    platform::Surface reference(shown->Width(), shown->Height());
    {
        omni_mutex_lock lock(session->ImageLock());
        viewer::PaintFromImage(session->Image(), reference, Rect{0, 0, 200, 134}, true, 2, 3, 0, 0);
    }
    for (int y = 0; y < reference.Height(); ++y) {
        for (int x = 0; x < reference.Width(); ++x) {
            ASSERT_EQ(shown->GetPixel(x, y), reference.GetPixel(x, y)) << "at " << x << "," << y;
        }
    }
}

TEST_F(ViewerTest, ScrolledViewShowsTheImageFromTheScrollPosition) {
    host.options.scaling = false;
    host.options.fitToWindow = false;
    host.options.scaleNum = host.options.scaleDen = 1;
    Start(1500, 300);
    remote->Model().Noise(0, 0, 1500, 300, 3);
    const std::size_t requests = remote->RequestCount();
    ASSERT_TRUE(remote->SendUpdate({UpdateRect::Raw(0, 0, 1500, 300)}));
    ASSERT_TRUE(PumpUntil([&] { return remote->RequestCount() > requests; }));
    ASSERT_TRUE(view->ScrollBy(100, 0));
    Drain();

    platform::Surface* shown = platform::GetWindowSurface(view->DrawingWindow());
    ASSERT_NE(shown, nullptr);
    omni_mutex_lock lock(session->ImageLock());
    const platform::Surface& image = session->Image();
    for (int y = 0; y < 300; y += 7) {
        ASSERT_EQ(shown->GetPixel(0, y), image.GetPixel(100, y)) << "row " << y;
        ASSERT_EQ(shown->GetPixel(shown->Width() - 1, y),
                  image.GetPixel(100 + shown->Width() - 1, y));
    }
}

class UpdatePaintTest : public ViewerTest {
protected:
    // A session of 300 x 200 with a first full update shown; scaled to fit 200 x 150
    // (2/3) or unscaled.
    void StartShown(bool scaled) {
        if (!scaled) {
            host.options.scaling = false;
            host.options.fitToWindow = false;
            host.options.scaleNum = host.options.scaleDen = 1;
        }
        Start(300, 200);
        if (scaled) {
            Rect r{0, 0, 200, 150};
            platform::AdjustWindowRect(r, platform::GetWindowStyle(view->Frame()));
            platform::MoveWindow(view->Frame(), 10, 10, r.Width(), r.Height());
            ASSERT_EQ(session->Options().scaleNum, 2);
            ASSERT_EQ(session->Options().scaleDen, 3);
        }
        remote->Model().Noise(0, 0, 300, 200, 11);
        const std::size_t requests = remote->RequestCount();
        ASSERT_TRUE(remote->SendUpdate({UpdateRect::Raw(0, 0, 300, 200)}));
        ASSERT_TRUE(PumpUntil([&] { return remote->RequestCount() > requests; }));
        Drain();
        presenter->TakePainted(view->DrawingWindow());
    }

    // What the presenter shows of the drawing window equals one paint of the whole window
    // from the session's image as it is now (soft cursor included).
    void ExpectShownIsTheImage() {
        const platform::Window drawing = view->DrawingWindow();
        const platform::HeadlessPresenter::Image shown = presenter->Shown(drawing);
        Rect client;
        platform::GetClientRect(drawing, client);
        ASSERT_EQ(shown.width, client.Width());
        ASSERT_EQ(shown.height, client.Height());
        platform::Surface reference(shown.width, shown.height);
        {
            omni_mutex_lock lock(session->ImageLock());
            const ViewerOptions& o = session->Options();
            const ViewerWindows::Layout layout = view->CurrentLayout();
            viewer::PaintFromImage(session->Image(), reference, client, o.scaling, o.scaleNum,
                                   o.scaleDen, layout.scrollX, layout.scrollY);
        }
        for (int y = 0; y < shown.height; ++y) {
            for (int x = 0; x < shown.width; ++x) {
                ASSERT_EQ(shown.At(x, y), reference.GetPixel(x, y)) << "at " << x << "," << y;
            }
        }
    }

    // Runs the GUI thread's queue for a while, whatever arrives.
    void PumpFor(int ms) {
        PumpUntil([] { return false; }, ms);
    }
};

// The reader's rectangles reach the window when their update is done: however long the
// GUI thread idles mid-update, the window paints once per update.
TEST_F(UpdatePaintTest, AnUpdateOfManyRectanglesPaintsOnceWhenItIsDone) {
    for (const bool scaled : {true, false}) {  // unscaled last: it changes the options
        SCOPED_TRACE(scaled ? "scaled" : "unscaled");
        StartShown(scaled);
        constexpr int kRects = 40;
        std::string first = std::string("\x00\x00", 2) + RfbU16(kRects);
        std::string rest;
        for (int i = 0; i < kRects; ++i) {
            const auto x = static_cast<std::uint16_t>(i % 8 * 36);
            const auto y = static_cast<std::uint16_t>(i / 8 * 38);
            (i < kRects / 2 ? first : rest) += RectHeader(x, y, 20, 20, 1) +
                                               RfbU16(static_cast<std::uint16_t>(x + 7)) +
                                               RfbU16(static_cast<std::uint16_t>(y + 3));
        }
        const std::size_t requests = remote->RequestCount();
        ASSERT_TRUE(remote->SendRaw(first));
        PumpFor(150);  // the first half is long decoded; the rest is still on its way
        ASSERT_TRUE(remote->SendRaw(rest));
        ASSERT_TRUE(PumpUntil([&] { return remote->RequestCount() > requests; }));
        Drain();
        EXPECT_EQ(presenter->TakePainted(view->DrawingWindow()).size(), 1u);
        ExpectShownIsTheImage();
        CloseAndWait();
    }
}

// Nothing is painted for a window nobody sees, and nothing is lost: once its pixels are
// asked for, they are the image's.
TEST_F(UpdatePaintTest, AWindowNobodySeesIsPaintedOnlyWhenItsPixelsAreAskedFor) {
    StartShown(true);
    const platform::Window drawing = view->DrawingWindow();
    presenter->KeepPixels(false);
    platform::Surface* surface = platform::GetWindowSurface(drawing);
    ASSERT_NE(surface, nullptr);
    const Rect all{0, 0, surface->Width(), surface->Height()};
    surface->Fill(all, 0x123456);

    remote->Model().Noise(0, 0, 300, 200, 5);
    const std::size_t requests = remote->RequestCount();
    ASSERT_TRUE(remote->SendUpdate({UpdateRect::Raw(0, 0, 300, 200)}));
    ASSERT_TRUE(PumpUntil([&] { return remote->RequestCount() > requests; }));
    platform::InvalidateRect(drawing, nullptr, false);  // an expose, too
    platform::UpdateWindow(drawing);
    Drain();
    EXPECT_TRUE(presenter->TakePainted(drawing).empty());
    for (int y = 0; y < all.bottom; ++y) {
        for (int x = 0; x < all.right; ++x) {
            ASSERT_EQ(surface->GetPixel(x, y), 0x123456u) << "stretched at " << x << "," << y;
        }
    }

    presenter->KeepPixels(true);
    Drain();
    ExpectShownIsTheImage();
}

// The soft cursor follows the local pointer between updates: the window shows it at its
// new place without waiting for the server.
TEST_F(UpdatePaintTest, PointerMovesRepaintTheSoftCursorAtOnce) {
    StartShown(false);
    const std::size_t requests = remote->RequestCount();
    ASSERT_TRUE(remote->SendUpdate({UpdateRect::RichCursor(RfbCursorShape::Solid(6, 6, 0xFF00FF)),
                                    UpdateRect::PointerPos(40, 40)}));
    ASSERT_TRUE(PumpUntil([&] { return remote->RequestCount() > requests; }));
    Drain();
    presenter->TakePainted(view->DrawingWindow());

    platform::input::Pointer(view->DrawingWindow(),
                             platform::PointerInput{platform::WM_MOUSEMOVE, 150, 120, 0});
    platform::FlushPresenterInput();
    Drain();
    EXPECT_FALSE(presenter->TakePainted(view->DrawingWindow()).empty());
    EXPECT_EQ(presenter->Shown(view->DrawingWindow()).At(152, 122), 0xFF00FFu);
    ExpectShownIsTheImage();
}

}  // namespace
}  // namespace qvtest
