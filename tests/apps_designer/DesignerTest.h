// The scratch folder of the designer tests (forms written, clips made by ffmpeg).
#pragma once

#include <filesystem>

namespace designer_test {

void SetScratchDir(const std::filesystem::path& dir);

}  // namespace designer_test
