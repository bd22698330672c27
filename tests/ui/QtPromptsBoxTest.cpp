// The real Qt message boxes with Qt's own Chinese texts, driven from inside their modal
// loops under the offscreen platform.
#include "ModalLoop.h"
#include "QtPrompts.h"
#include "Translations.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivane;
using namespace lumivane::test;

namespace {

const QString kQuestion = QStringLiteral("程序即将关闭退出！点\"是\"退出程序，点\"否\"返回程序！");

// The texts of a box's buttons, the default one's, and whether it stays on top.
struct BoxSeen {
    QStringList buttons;
    QString defaultButton;
    bool staysOnTop = false;
};

// Copies what the checks need while the box is open, since they run only after the prompt has
// returned. Anything but a message box fails the test and gives empty values.
BoxSeen look(QWidget* modal)
{
    BoxSeen seen;
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) {
        ADD_FAILURE() << "not a message box: " << modal->metaObject()->className();
        return seen;
    }
    for (QAbstractButton* b : box->buttons())
        seen.buttons << b->text();
    // Sorted because the order of a box's buttons follows the platform's layout.
    seen.buttons.sort();
    seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
    seen.staysOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    return seen;
}

class QtBoxes : public ::testing::Test {
protected:
    // English for the machine, as a display left alone often is: the texts must not follow it.
    QtBoxes() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    ~QtBoxes() override { QLocale::setDefault(QLocale::system()); }

    // Has to live as long as the boxes are used: a QTranslator that is destroyed is also removed
    // from the application. It is null when the translation is not installed, which the tests
    // check first.
    std::unique_ptr<QTranslator> chinese = InstallQtChineseTexts();
    QtPrompts prompts;
};

} // namespace

TEST_F(QtBoxes, TheExitQuestionSaysYesAndNoInChineseAndEnterAnswersYes)
{
    ASSERT_NE(chinese, nullptr) << "Qt's zh_CN translation (qt6-translations-l10n) is not installed";
    QWidget owner;
    BoxSeen seen;
    QString caption, text;
    // Armed before the question is asked, because AskYesNo returns only when the box is answered.
    // The step runs inside that call and fills the locals captured by reference.
    const auto ran = WhenModalOpens([&](QWidget* modal) {
        seen = look(modal);
        caption = modal->windowTitle();
        text = static_cast<QMessageBox*>(modal)->text();
        // Return is meant for the default button, so the box has to be active before the key is
        // sent.
        ASSERT_TRUE(QTest::qWaitForWindowActive(modal));
        QTest::keyClick(modal, Qt::Key_Return);
    });
    EXPECT_TRUE(prompts.AskYesNo(&owner, kQuestion, QStringLiteral("提示")));
    // Without this, an answer given with no box seen would leave the captured values empty and the
    // checks below misleading.
    ASSERT_TRUE(*ran);
    EXPECT_EQ(caption, "提示");
    EXPECT_EQ(text, kQuestion);
    // In sorted order, by code unit: 否 (U+5426) comes before 是 (U+662F). The & marks the shortcut
    // letter.
    EXPECT_EQ(seen.buttons, (QStringList{"否(&N)", "是(&Y)"}));
    EXPECT_EQ(seen.defaultButton, "是(&Y)");
    EXPECT_TRUE(seen.staysOnTop);

    // Enter on the keypad answers Yes as well; No answers No.
    const auto enter = WhenModalOpens([](QWidget* modal) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(modal));
        QTest::keyClick(modal, Qt::Key_Enter);
    });
    EXPECT_TRUE(prompts.AskYesNo(&owner, kQuestion, QStringLiteral("提示")));
    EXPECT_TRUE(*enter);
    const auto no = WhenModalOpens([](QWidget* modal) {
        static_cast<QMessageBox*>(modal)->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(prompts.AskYesNo(&owner, kQuestion, QStringLiteral("提示")));
    EXPECT_TRUE(*no);
}

TEST_F(QtBoxes, MessagesAndErrorReportsSayOkInChinese)
{
    ASSERT_NE(chinese, nullptr);
    for (const bool error : {false, true}) {
        SCOPED_TRACE(error ? "error report" : "message");
        BoxSeen seen;
        // NoIcon is also what a plain message should have, so the icon check means something only
        // once ran is known to be true.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        const auto ran = WhenModalOpens([&](QWidget* modal) {
            seen = look(modal);
            icon = static_cast<QMessageBox*>(modal)->icon();
            // Neither call gives an answer to check, so accepting the dialog is enough to end its
            // modal loop.
            static_cast<QMessageBox*>(modal)->accept();
        });
        if (error)
            prompts.ShowErrorReport(QStringLiteral("'x' is not a valid integer value."));
        else
            prompts.ShowMessage(QStringLiteral("设置完毕。"));
        ASSERT_TRUE(*ran);
        EXPECT_EQ(seen.buttons, QStringList{"确定"});
        EXPECT_EQ(icon, error ? QMessageBox::Critical : QMessageBox::NoIcon);
        EXPECT_TRUE(seen.staysOnTop);
    }
}

TEST_F(QtBoxes, TheChoosersSpeakChinese)
{
    ASSERT_NE(chinese, nullptr);
    QStringList buttons;
    const auto ran = WhenModalOpens([&](QWidget* modal) {
        // Only buttons on show count; a child button the dialog keeps hidden would otherwise join
        // the list.
        for (auto* b : modal->findChildren<QPushButton*>())
            if (b->isVisible())
                buttons << b->text();
        // Cancels the chooser, which lets ChooseFolder return; its result does not matter here.
        static_cast<QDialog*>(modal)->reject();
    });
    prompts.ChooseFolder(nullptr, QStringLiteral("选择目录"));
    ASSERT_TRUE(*ran);
    // Sorted for the same reason as in look: the expected list must not depend on where the
    // buttons stand.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"取消", "选择(&C)"}));
}
