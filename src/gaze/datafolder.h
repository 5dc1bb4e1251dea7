#pragma once

// Start-up step run before the calibration store is opened: creates the
// store's folder "Data/" in the working folder when it is missing, so that
// the store and the calibration side files can be written on a fresh
// installation. False, with a line on the debug log, when it cannot be made.
bool prepareDataFolder();
