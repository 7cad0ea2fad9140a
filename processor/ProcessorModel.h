#pragma once

#include "ui/shell/Model.h"

namespace rev
{
class CorvaneProcessor;
}

namespace rev::ui
{
/** The editor's model over one processor that is not bound to ARA: every answer is read fresh from
    the processor, so it holds nothing but the reference. The editor that owns it never outlives
    the processor. Message thread only. */
class ProcessorModel final : public Model
{
public:
    explicit ProcessorModel (CorvaneProcessor& processorToShow) noexcept;

    SourceState sourceState() override;

private:
    CorvaneProcessor& processor;
};
} // namespace rev::ui
