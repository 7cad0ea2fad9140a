#include "processor/ProcessorModel.h"

#include "processor/CorvaneProcessor.h"

namespace rev::ui
{
ProcessorModel::ProcessorModel (CorvaneProcessor& processorToShow) noexcept
    : processor (processorToShow)
{
}

Scene* ProcessorModel::scene()
{
    return processor.scene();
}

std::shared_ptr<const ShapedIr> ProcessorModel::roomIr (int)
{
    return {};
}

SourceState ProcessorModel::sourceState()
{
    JUCE_ASSERT_MESSAGE_THREAD
    SourceState state;
    const auto file = processor.session().importedFile();
    if (file != juce::File())
        state.name = file.getFileNameWithoutExtension();
    return state;
}
} // namespace rev::ui
