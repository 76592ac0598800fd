// The program's start: assembles the application and hands it to the window shell.
#pragma once

#include <cstddef>
#include <string_view>

#include "config/app_context.h"
#include "platform/assets/assets.h"
#include "platform/shell/shell.h"

namespace plovix {

// The configuration thread: its name (32 characters; the OS keeps the first 15) and stack.
inline constexpr std::string_view configuration_thread_name = "plovix-generated-context-creator";
inline constexpr std::size_t configuration_thread_stack_size = 8'388'608;
static_assert(configuration_thread_name.size() == 32);

// The builder with the four plug-ins in their order (URL opener, plovix-navigation, message
// dialogs, updater) and the setup hook.
shell::AppBuilder assemble_app_builder();

// Body of the configuration thread.
config::ApplicationContext generated_context_thread_body(assets::EmbeddedAssetTable assets);

// Builds the plug-ins, the configuration and runs the window shell; does not return.
void run();

}  // namespace plovix
