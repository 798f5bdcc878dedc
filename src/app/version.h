// The program's version, as the banner and --version show it.
#pragma once

constexpr char kVersion[] = "1.0.6";
