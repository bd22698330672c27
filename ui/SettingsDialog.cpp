#include "SettingsDialog.h"

#include "Errors.h"
#include "IniFile.h"
#include "Paths.h"
#include "Settings.h"
#include "TextList.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QStringListModel>
#include <QStyle>
#include <QToolButton>
#include <cerrno>
#include <cstring>
#include <limits>

namespace lumivane {

namespace {

constexpr int kLabelLeft = 40;
constexpr int kLabelHeight = 13;
constexpr int kFieldHeight = 21;

// Field texts go to the settings file as UTF-8; the file itself holds GBK.
std::string toSettings(const QString& text) { return text.toStdString(); }

// A combo box whose edit part takes any text; typing neither completes from the list
// nor adds to it, so what was typed is what Save writes.
QComboBox* makeComboBox(QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    box->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    return box;
}

QLineEdit* makeEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setMaxLength(std::numeric_limits<int>::max());
    return edit;
}

QLabel* makeLabel(QWidget* parent, const QString& text, int top, int width)
{
    auto* label = new QLabel(text, parent);
    // A width of 0 means "sized to its text".
    label->setGeometry(kLabelLeft, top, width > 0 ? width : label->sizeHint().width(), kLabelHeight);
    return label;
}

QToolButton* makeBrowseButton(QWidget* parent, int left, int top)
{
    auto* button = new QToolButton(parent);
    button->setText(QStringLiteral("..."));
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(left, top, 23, 22);
    return button;
}

QPushButton* makeButton(QWidget* parent, const QString& text, int left)
{
    auto* button = new QPushButton(text, parent);
    // Neither button is pressed by Enter: QDialog makes its push buttons auto-default.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(left, 226, 75, 25);
    return button;
}

} // namespace

QString SaveFailureReason(int systemError)
{
    switch (systemError) {
    case 0: return QStringLiteral("文件无法写入");
    case EACCES:
    case EPERM: return QStringLiteral("没有写入权限");
    case EROFS: return QStringLiteral("文件系统只读");
    case ENOSPC: return QStringLiteral("磁盘空间不足");
    case EDQUOT: return QStringLiteral("磁盘配额已满");
    case EISDIR: return QStringLiteral("这是一个目录");
    default: return QString::fromLocal8Bit(std::strerror(systemError));
    }
}

SettingsDialog::SettingsDialog(SettingsDialogServices services, QWidget* parent) : QDialog(parent), services_(std::move(services))
{
    setWindowTitle(QStringLiteral("设置"));
    // A fixed dialog frame with only a close box, above the always-on-top main window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
        Qt::WindowStaysOnTopHint);
    setFixedSize(kClientWidth, kClientHeight);
    setSizeGripEnabled(false);

    // "MS Sans Serif" 8 pt where it exists; Chinese text comes from the CJK font the
    // program's setup installs.
    QFont dialogFont;
    dialogFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Noto Sans CJK SC")});
    dialogFont.setPixelSize(11);
    setFont(dialogFont);

    orderLabel = makeLabel(this, QStringLiteral("正序|逆序播放："), 37, 113);
    restartDelayLabel = makeLabel(this, QStringLiteral("检测到文件变动后，多少秒后重新播放："), 77, 250);
    musicLabel = makeLabel(this, QStringLiteral("音乐文件："), 117, 0);
    intervalLabel = makeLabel(this, QStringLiteral("图片切换间隔（秒）："), 151, 153);
    pictureFolderLabel = makeLabel(this, QStringLiteral("图片目录："), 187, 121);

    // One list of the numbers serves both number boxes: it is built once per dialog and
    // held in a string list model, far cheaper than two sets of 10000 standard items.
    QStringList numbers;
    numbers.reserve(kLargestNumberItem);
    for (int n = 1; n <= kLargestNumberItem; ++n)
        numbers.append(QString::number(n));
    auto* numberItems = new QStringListModel(numbers, this);

    orderBox = makeComboBox(this);
    const auto text = [](std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); };
    orderBox->addItems({text(kOrderForward), text(kOrderBackward)});
    orderBox->setGeometry(176, 29, 249, kFieldHeight);

    restartDelayBox = makeComboBox(this);
    restartDelayBox->setModel(numberItems);
    restartDelayBox->setGeometry(288, 69, 137, kFieldHeight);

    musicEdit = makeEdit(this);
    musicEdit->setGeometry(176, 109, 249, kFieldHeight);
    chooseMusicButton = makeBrowseButton(this, 429, 109);

    intervalBox = makeComboBox(this);
    intervalBox->setModel(numberItems);
    intervalBox->setGeometry(176, 144, 249, kFieldHeight);

    pictureFolderEdit = makeEdit(this);
    pictureFolderEdit->setGeometry(176, 177, 249, kFieldHeight);
    chooseFolderButton = makeBrowseButton(this, 429, 177);

    saveButton = makeButton(this, QStringLiteral("保存"), 136);
    cancelButton = makeButton(this, QStringLiteral("取消"), 256);

    // Between the fields and the buttons, as wide as the fields' column allows.
    saveFailureLabel = new QLabel(this);
    saveFailureLabel->setObjectName(QStringLiteral("saveFailure"));
    saveFailureLabel->setGeometry(kLabelLeft, 205, kClientWidth - 2 * kLabelLeft, 18);
    saveFailureLabel->setStyleSheet(QStringLiteral("color: #c00000"));
    saveFailureLabel->hide();

    // Large lists drop down without measuring every row.
    for (QComboBox* box : {restartDelayBox, intervalBox}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        if (auto* view = qobject_cast<QListView*>(box->view()))
            view->setUniformItemSizes(true);
    }

    orderBox->setCurrentIndex(0);
    restartDelayBox->setCurrentIndex(0);
    intervalBox->setCurrentIndex(0);

    setTabOrder(orderBox, restartDelayBox);
    setTabOrder(restartDelayBox, saveButton);
    setTabOrder(saveButton, cancelButton);
    setTabOrder(cancelButton, musicEdit);
    setTabOrder(musicEdit, intervalBox);
    setTabOrder(intervalBox, pictureFolderEdit);

    musicChooser.filter = QStringLiteral("背景音乐mp3 (*.mp3)");

    connect(saveButton, &QPushButton::clicked, this, [this] { Save(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(chooseMusicButton, &QToolButton::clicked, this, [this] { ChooseMusic(); });
    connect(chooseFolderButton, &QToolButton::clicked, this, [this] { ChooseFolder(); });
}

std::string SettingsDialog::SettingsFileName() const { return SettingsFilePath(services_.executablePath); }

void SettingsDialog::FillFromSettingsFile()
{
    showSaveFailure({});
    const IniFile ini(SettingsFileName());
    const auto read = [&ini](std::string_view key) { return QString::fromStdString(ReadSetting(ini, key)); };
    orderBox->setEditText(read(kOrderKey));
    restartDelayBox->setEditText(read(kRestartDelayKey));
    musicEdit->setText(read(kMusicKey));
    intervalBox->setEditText(read(kIntervalKey));
    pictureFolderEdit->setText(read(kPictureFolderKey));
}

int SettingsDialog::ShowModal()
{
    if (isVisible())
        throw Error("Cannot make a visible window modal");
    if (!shownBefore_) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen)
            setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->geometry()));
        shownBefore_ = true;
    }
    // Once placed, the dialog keeps its position: QDialog centres a dialog on every
    // showing only while it has never been moved explicitly, and setGeometry counts.
    return exec();
}

void SettingsDialog::keyPressEvent(QKeyEvent* event)
{
    // QDialog rejects on Escape and presses a default button on Enter; this dialog has
    // neither a cancel nor a default button.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void SettingsDialog::Save()
{
    IniFile ini(SettingsFileName());
    if (IsBlank(toSettings(musicEdit->text()))) {
        services_.prompts.ShowMessage(QStringLiteral("音乐未选择？图片目录未选择？"));
        return;
    }
    try {
        ini.WriteString(kSettingsSection, kOrderKey, toSettings(orderBox->currentText()));
        ini.WriteString(kSettingsSection, kRestartDelayKey, toSettings(restartDelayBox->currentText()));
        ini.WriteString(kSettingsSection, kMusicKey, toSettings(musicEdit->text()));
        ini.WriteString(kSettingsSection, kIntervalKey, toSettings(intervalBox->currentText()));
        ini.WriteString(kSettingsSection, kPictureFolderKey, toSettings(pictureFolderEdit->text()));
        showSaveFailure({});
        services_.prompts.ShowMessage(QStringLiteral("保存成功！建议退出程序重新运行软件。"));
    } catch (const SettingsWriteError& e) {
        // The person in front of the dialog reads why, and so does the operator.
        static_assert(ErrorPolicy::Goes(Failure::SettingsNotSaved, kSettingsDialog));
        const QString text = QStringLiteral("保存失败：无法写入 %1（%2）")
                                 .arg(QString::fromStdString(SettingsFileName()), SaveFailureReason(e.SystemError()));
        showSaveFailure(text);
        services_.errors.Tell(Failure::SettingsNotSaved, SettingsFileName(), e.what());
    } catch (const std::exception& e) {
        services_.errors.Tell(Failure::HandlerUnexpected, "settings save", e.what());
    }
}

void SettingsDialog::showSaveFailure(const QString& text)
{
    saveFailureLabel->setText(text);
    saveFailureLabel->setToolTip(text);
    saveFailureLabel->setVisible(!text.isEmpty());
}

void SettingsDialog::Cancel() { close(); }

void SettingsDialog::ChooseMusic()
{
    const std::optional<QString> chosen = services_.prompts.ChooseOpenFile(this, musicChooser.filter, musicChooser.lastChosen);
    if (chosen) {
        musicChooser.lastChosen = *chosen;
        musicEdit->setText(*chosen);
    }
}

void SettingsDialog::ChooseFolder()
{
    // The chooser never starts at the folder already in the field: it opens with nothing
    // selected.
    const std::optional<QString> chosen = services_.prompts.ChooseFolder(this, QStringLiteral("选择目录"));
    if (chosen)
        pictureFolderEdit->setText(*chosen);
}

} // namespace lumivane
