/*
 * Keeps the part and parameter an undo step began with, so its end names the same pair even if the
 * control has since changed part.
 */
#include "ui/shell/controls/ParamEdit.h"

#include "ui/shell/model/Model.h"

#include <utility>

namespace rev::ui
{
void ParamEdit::open (Model& modelToEdit, int stemToEdit, int paramToEdit)
{
    if (isOpen())
        return;
    model = &modelToEdit;
    stem = stemToEdit;
    param = paramToEdit;
    model->beginParamEdit (stem, param);
}

void ParamEdit::close()
{
    // Clearing model before the call makes a repeated close, including the destructor's, do
    // nothing.
    if (auto* edited = std::exchange (model, nullptr))
        edited->endParamEdit (stem, param);
}
} // namespace rev::ui
