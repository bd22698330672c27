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
#include <limits>

namespace lumivane {

SettingsDialog* Form2 = nullptr;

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

    Label1 = makeLabel(this, QStringLiteral("正序|逆序播放："), 37, 113);
    Label2 = makeLabel(this, QStringLiteral("检测到文件变动后，多少秒后重新播放："), 77, 250);
    Label3 = makeLabel(this, QStringLiteral("音乐文件："), 117, 0);
    Label4 = makeLabel(this, QStringLiteral("图片切换间隔（秒）："), 151, 153);
    Label5 = makeLabel(this, QStringLiteral("图片目录："), 187, 121);

    // One list of the numbers serves both number boxes: it is built once per dialog and
    // held in a string list model, far cheaper than two sets of 10000 standard items.
    QStringList numbers;
    numbers.reserve(kLargestNumberItem);
    for (int n = 1; n <= kLargestNumberItem; ++n)
        numbers.append(QString::number(n));
    auto* numberItems = new QStringListModel(numbers, this);

    ComboBox1 = makeComboBox(this);
    const auto text = [](std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); };
    ComboBox1->addItems({text(kOrderForward), text(kOrderBackward)});
    ComboBox1->setGeometry(176, 29, 249, kFieldHeight);

    ComboBox2 = makeComboBox(this);
    ComboBox2->setModel(numberItems);
    ComboBox2->setGeometry(288, 69, 137, kFieldHeight);

    Edit1 = makeEdit(this);
    Edit1->setGeometry(176, 109, 249, kFieldHeight);
    SpeedButton1 = makeBrowseButton(this, 429, 109);

    ComboBox3 = makeComboBox(this);
    ComboBox3->setModel(numberItems);
    ComboBox3->setGeometry(176, 144, 249, kFieldHeight);

    Edit2 = makeEdit(this);
    Edit2->setGeometry(176, 177, 249, kFieldHeight);
    SpeedButton2 = makeBrowseButton(this, 429, 177);

    Button1 = makeButton(this, QStringLiteral("保存"), 136);
    Button2 = makeButton(this, QStringLiteral("取消"), 256);

    // Large lists drop down without measuring every row.
    for (QComboBox* box : {ComboBox2, ComboBox3}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        if (auto* view = qobject_cast<QListView*>(box->view()))
            view->setUniformItemSizes(true);
    }

    ComboBox1->setCurrentIndex(0);
    ComboBox2->setCurrentIndex(0);
    ComboBox3->setCurrentIndex(0);

    setTabOrder(ComboBox1, ComboBox2);
    setTabOrder(ComboBox2, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Edit1);
    setTabOrder(Edit1, ComboBox3);
    setTabOrder(ComboBox3, Edit2);

    OpenDialog1.Filter = QStringLiteral("背景音乐mp3 (*.mp3)");

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
}

std::string SettingsDialog::SettingsFileName() const { return SettingsFilePath(services_.executablePath); }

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

void SettingsDialog::Button1Click()
{
    IniFile ini(SettingsFileName());
    if (IsBlank(toSettings(Edit1->text()))) {
        services_.prompts.ShowMessage(QStringLiteral("音乐未选择？图片目录未选择？"));
        return;
    }
    try {
        ini.WriteString(kSettingsSection, "biaozhi", toSettings(ComboBox1->currentText()));
        ini.WriteString(kSettingsSection, "daojs", toSettings(ComboBox2->currentText()));
        ini.WriteString(kSettingsSection, "musicpath", toSettings(Edit1->text()));
        ini.WriteString(kSettingsSection, "qiehuan", toSettings(ComboBox3->currentText()));
        ini.WriteString(kSettingsSection, "picpath", toSettings(Edit2->text()));
        services_.prompts.ShowMessage(QStringLiteral("保存成功！建议退出程序重新运行软件。"));
    } catch (...) {
    }
}

void SettingsDialog::Button2Click() { Form2->close(); }

void SettingsDialog::SpeedButton1Click()
{
    const std::optional<QString> chosen = services_.prompts.ChooseOpenFile(this, OpenDialog1.Filter, OpenDialog1.FileName);
    if (chosen) {
        OpenDialog1.FileName = *chosen;
        Edit1->setText(*chosen);
    }
}

void SettingsDialog::SpeedButton2Click()
{
    // The chooser never starts at the folder already in Edit2: it opens with nothing
    // selected.
    const std::optional<QString> chosen = services_.prompts.ChooseFolder(this, QStringLiteral("选择目录"));
    if (chosen)
        Edit2->setText(*chosen);
}

} // namespace lumivane
