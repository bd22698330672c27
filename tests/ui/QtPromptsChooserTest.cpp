// The real Qt choosers behind the settings dialog's browse buttons, driven from inside
// their modal loops under the offscreen platform.
#include "ModalLoop.h"
#include "QtPrompts.h"
#include "TempDir.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivane;
using namespace lumivane::test;

namespace {

const QString kFilter = QStringLiteral("背景音乐mp3 (*.mp3)");

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// The names the chooser lists in its current folder, once its background scan is done.
QStringList listedNames(QFileDialog* chooser, int expected)
{
    auto* view = chooser->findChild<QListView*>("listView");
    QStringList names;
    for (int waited = 0; view && waited < 3000; waited += 10) {
        names.clear();
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row)
            names << view->model()->index(row, 0, root).data().toString();
        if (names.size() >= expected)
            break;
        QTest::qWait(10);
    }
    names.sort();
    return names;
}

// Accepts as the Open or Choose button does. A chooser that refuses the name opens a
// warning box or stays open: both are closed, and the test fails instead of hanging.
void acceptOrFail(QFileDialog* chooser)
{
    const auto warned = WhenModalOpens(
        [](QWidget* box) {
            ADD_FAILURE() << "the chooser refused the name: " << box->metaObject()->className();
            box->close();
        },
        chooser);
    static_cast<QDialog*>(chooser)->accept();
    if (chooser->isVisible()) {
        ADD_FAILURE() << "the chooser stayed open";
        chooser->reject();
    }
}

} // namespace

TEST(QtChoosers, TheFileChooserOffersMp3StartsOnTheNameAndTakesANewName)
{
    TempDir dir;
    WriteFileBytes(dir / "a.mp3", "x");
    WriteFileBytes(dir / "LOUD.MP3", "x");
    WriteFileBytes(dir / "notes.txt", "x");
    QtPrompts prompts;

    QStringList filters, listed, selected;
    QString directory;
    bool staysOnTop = false;
    const auto ran = WhenModalOpens([&](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(chooser, nullptr);
        filters = chooser->nameFilters();
        directory = chooser->directory().absolutePath();
        selected = chooser->selectedFiles();
        staysOnTop = chooser->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        listed = listedNames(chooser, 2);
        // Typed into the name field, as a user does; the name need not exist.
        auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(chooser));
        name->setFocus();
        name->clear();
        QTest::keyClicks(name, "new song.mp3");
        acceptOrFail(chooser);
    });
    const auto chosen = prompts.ChooseOpenFile(nullptr, kFilter, q(dir / "a.mp3"));
    ASSERT_TRUE(*ran);
    EXPECT_EQ(filters, QStringList{kFilter});
    EXPECT_EQ(directory, q(dir.path()));
    EXPECT_EQ(selected, QStringList{q(dir / "a.mp3")});
    EXPECT_TRUE(staysOnTop);
    EXPECT_EQ(listed, (QStringList{"LOUD.MP3", "a.mp3"}));  // *.mp3 in any letter case, nothing else
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, q(dir / "new song.mp3"));

    const auto cancelled = WhenModalOpens([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    EXPECT_FALSE(prompts.ChooseOpenFile(nullptr, kFilter, q(dir / "a.mp3")).has_value());
    EXPECT_TRUE(*cancelled);
}

TEST(QtChoosers, TheFolderChooserStartsWithNothingSelectedAndGivesAnAbsolutePath)
{
    TempDir home;
    std::filesystem::create_directory(home / "图片");
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.str().c_str());
    QtPrompts prompts;

    QString title, typedName;
    QString directory;
    bool onlyFolders = false;
    const auto ran = WhenModalOpens([&](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(chooser, nullptr);
        title = chooser->windowTitle();
        directory = chooser->directory().absolutePath();
        onlyFolders = chooser->fileMode() == QFileDialog::Directory;
        if (auto* name = chooser->findChild<QLineEdit*>("fileNameEdit"))
            typedName = name->text();
        else
            typedName = "<no name field>";
        chooser->selectFile("图片");  // relative to the folder shown
        acceptOrFail(chooser);
    });
    const auto chosen = prompts.ChooseFolder(nullptr, QStringLiteral("选择目录"));
    qputenv("HOME", oldHome);
    ASSERT_TRUE(*ran);
    EXPECT_EQ(title, "选择目录");
    EXPECT_EQ(directory, q(home.path()));
    EXPECT_TRUE(onlyFolders);
    EXPECT_EQ(typedName, "");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, q(home / "图片"));

    const auto cancelled = WhenModalOpens([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    EXPECT_FALSE(prompts.ChooseFolder(nullptr, QStringLiteral("选择目录")).has_value());
    EXPECT_TRUE(*cancelled);
}
