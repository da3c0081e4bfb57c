/*
 * Builds the text shown for the factory presets. presetTable constructs its own processor, loads
 * each preset in turn and reads the parameters every preset sets back from that processor's state
 * as text, so the table shows the values loading produces. It lays the rows out in aligned
 * columns. presetNames gives a one-line "index name" list.
 */
#include "cli/PresetList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "parameters/ParameterTable.h"
#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"

namespace sheerstone::cli {

namespace {

std::string valueText(juce::AudioProcessorValueTreeState& state, const char* id) {
    auto* param = state.getParameter(id);
    const float raw = state.getRawParameterValue(id)->load();
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(param))
        return choice->choices[juce::roundToInt(raw)].toStdString();
    if (dynamic_cast<juce::AudioParameterBool*>(param) != nullptr) return raw >= 0.5f ? "on" : "off";
    // As many decimals as the parameter's step has.
    const float step = param->getNormalisableRange().interval;
    // Decimals follow the step, clamped to 0..3, or 2 without a step: 0.1 gives 1, 0.5 gives 1 and
    // 1 gives 0. The 1e-6 absorbs float error, since 0.01f gives -log10 just above 2 and would
    // otherwise round up to 3.
    const int decimals = step > 0.0f ? std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-6)), 0, 3) : 2;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(raw));
    return text;
}

std::string padded(const std::string& text, size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

}  // namespace

std::string presetTable() {
    SheerstoneAudioProcessor processor;
    auto& state = processor.state();
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"#", "name"});
    for (const auto id : presets::kSets) rows.back().emplace_back(param::idOf(id));
    for (int i = 0; i < presets::kCount; ++i) {
        // Each preset is loaded before its row is read, because valueText reads the live state.
        processor.loadPreset(i);
        rows.push_back({std::to_string(i), std::string(presets::kFactory[static_cast<size_t>(i)].name)});
        for (const auto id : presets::kSets) rows.back().push_back(valueText(state, param::idOf(id)));
    }
    // The header row sets the column count, and every preset row has the same number of columns.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());

    std::string table;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c)
            line +=
                c == 0 ? std::string(widths[0] - row[0].size(), ' ') + row[0] + "  " : padded(row[c], widths[c] + 2);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        table += line + "\n";
    }
    table +=
        "Units: ceiling dBTP, release %, attack ms, punch %, link %, target_value LUFS. A preset leaves DRIVE\n"
        "and every other parameter as they are; --param values apply over the preset.\n";
    return table;
}

std::string presetNames() {
    std::string names;
    for (int i = 0; i < presets::kCount; ++i) {
        if (i > 0) names += ", ";
        names += std::to_string(i) + " " + std::string(presets::kFactory[static_cast<size_t>(i)].name);
    }
    return names;
}

}  // namespace sheerstone::cli
