// The resting pointer over the show on virtual time: hidden after three still seconds,
// back at the first movement, and never hidden while the context menu is open.
#include "IdlePointer.h"
#include "UiTestSupport.h"

#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivane;
using namespace lumivane::test;

namespace {

class IdlePointerTest : public ::testing::Test {
protected:
    ProgramFolder folder;
    std::unique_ptr<WindowHarness> h;
    std::unique_ptr<IdlePointer> pointer;

    void SetUp() override
    {
        folder.addPicture("one.jpg", 640, 480);
        folder.writeSettings("正序", "5", "1");
        h = std::make_unique<WindowHarness>(folder);
        pointer = std::make_unique<IdlePointer>(h->form.get(), h->clock);
        h->form->ShowWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(h->form.get()));
    }
    void TearDown() override
    {
        h->form->contextMenu->hide();
        pointer.reset();
        h.reset();
    }

    // The pointer's shape over the window, over the slide view and over the backdrop.
    std::vector<Qt::CursorShape> shapes() const
    {
        return {h->form->cursor().shape(), h->form->slideView->cursor().shape(), h->form->backdrop->cursor().shape()};
    }
    static std::vector<Qt::CursorShape> all(Qt::CursorShape s) { return {s, s, s}; }
};

} // namespace

TEST_F(IdlePointerTest, HiddenAfterThreeStillSecondsAndBackAtTheFirstMovement)
{
    h->clock.advance(IdlePointer::kHideAfterMs - 1);
    EXPECT_EQ(shapes(), all(Qt::ArrowCursor));
    h->clock.advance(1);
    EXPECT_EQ(shapes(), all(Qt::BlankCursor));
    EXPECT_TRUE(pointer->Hidden());

    // A move over the slide view, then a still spell that a second move cuts short.
    QTest::mouseMove(h->form->windowHandle(), h->form->slideView->geometry().center());
    EXPECT_EQ(shapes(), all(Qt::ArrowCursor));
    h->clock.advance(2000);
    QTest::mouseMove(h->form->windowHandle(), QPoint(5, 5));
    h->clock.advance(2000);
    EXPECT_EQ(shapes(), all(Qt::ArrowCursor));
    h->clock.advance(1000);
    EXPECT_EQ(shapes(), all(Qt::BlankCursor));

    // A click brings it back as well.
    QTest::mouseClick(h->form->windowHandle(), Qt::LeftButton, {}, QPoint(6, 6));
    EXPECT_EQ(shapes(), all(Qt::ArrowCursor));
}

TEST_F(IdlePointerTest, TheContextMenuShowsThePointerAndKeepsItWhileOpen)
{
    h->clock.advance(IdlePointer::kHideAfterMs);
    ASSERT_EQ(shapes(), all(Qt::BlankCursor));

    QMenu* menu = h->form->contextMenu;
    menu->popup(h->form->mapToGlobal(QPoint(100, 100)));
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(shapes(), all(Qt::ArrowCursor));
    h->clock.advance(10 * IdlePointer::kHideAfterMs);
    EXPECT_EQ(shapes(), all(Qt::ArrowCursor));
    EXPECT_EQ(menu->cursor().shape(), Qt::ArrowCursor);

    menu->hide();
    h->clock.advance(IdlePointer::kHideAfterMs);
    EXPECT_EQ(shapes(), all(Qt::BlankCursor));
    EXPECT_EQ(menu->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(IdlePointerTest, TheEndOfTheHiderGivesThePointerBack)
{
    h->clock.advance(IdlePointer::kHideAfterMs);
    ASSERT_EQ(shapes(), all(Qt::BlankCursor));
    pointer.reset();
    EXPECT_EQ(shapes(), all(Qt::ArrowCursor));
    h->clock.advance(IdlePointer::kHideAfterMs);
    EXPECT_EQ(shapes(), all(Qt::ArrowCursor));
}
