// What the settings dialog adds to the start and to each opening: making SettingsDialog with its
// two 10000-item number lists, against the plain way of filling both combo boxes.
#include "SilentPrompts.h"
#include "SettingsDialog.h"

#include <QApplication>
#include <QComboBox>
#include <benchmark/benchmark.h>

namespace {

lumivane::test::SilentPrompts prompts;
lumivane::ErrorPolicy errors{prompts, nullptr};

void BM_MakeSettingsDialog(benchmark::State& state)
{
    for (auto _ : state) {
        lumivane::SettingsDialog dialog({prompts, errors, "/tmp/lumivane"});
        benchmark::DoNotOptimize(dialog.intervalBox->count());
    }
}
BENCHMARK(BM_MakeSettingsDialog)->Unit(benchmark::kMillisecond);

// The plain way: each combo box fills its own standard item model.
void BM_FillTwoComboBoxesItemByItem(benchmark::State& state)
{
    for (auto _ : state) {
        QWidget parent;
        QStringList numbers;
        for (int n = 1; n <= 10000; ++n)
            numbers.append(QString::number(n));
        QComboBox a(&parent), b(&parent);
        a.addItems(numbers);
        b.addItems(numbers);
        benchmark::DoNotOptimize(b.count());
    }
}
BENCHMARK(BM_FillTwoComboBoxesItemByItem)->Unit(benchmark::kMillisecond);

// An opening without its modal wait: fill the fields, show and paint, hide.
void BM_OpenSettingsDialog(benchmark::State& state)
{
    lumivane::SettingsDialog dialog({prompts, errors, "/tmp/lumivane"});
    for (auto _ : state) {
        dialog.restartDelayBox->setEditText("5");
        dialog.intervalBox->setEditText("3");
        dialog.show();
        dialog.repaint();
        QCoreApplication::processEvents();
        dialog.hide();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_OpenSettingsDialog)->Unit(benchmark::kMillisecond);

// Dropping down the 10000-item list.
void BM_DropDownNumberList(benchmark::State& state)
{
    lumivane::SettingsDialog dialog({prompts, errors, "/tmp/lumivane"});
    dialog.show();
    for (auto _ : state) {
        dialog.intervalBox->showPopup();
        QCoreApplication::processEvents();
        dialog.intervalBox->hidePopup();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_DropDownNumberList)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
