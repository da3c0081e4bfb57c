#include "ProductSettings.h"

#include "plugin/EngineSettings.h"

namespace sheerstone::test {

kalmor::limiter::Params productSettings(Quality quality, Style style, double driveDb, double ceilingDb) {
    ControlValues controls;  // every other control at its default
    controls.style = static_cast<double>(style);
    controls.drive = driveDb;
    controls.ceiling = ceilingDb;
    controls.live = quality == Quality::Live;
    return engineSettings(controls, 0.0);
}

}  // namespace sheerstone::test
