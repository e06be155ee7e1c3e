#pragma once
// What the video command files share: argument helpers and the classic file names.
#include <cstdint>
#include <string>

namespace kv::video::detail {

// Sets a property from an argument with the argument's operator.
void set_with_operator(int position, std::int64_t& value);
// Stores the answer of a query into the element its result argument names.
int store_answer(int result_position, std::int64_t value);
// Game names as the classic commands keep them: lower-case ASCII, '\' separators.
std::string movie_name(std::string_view name);
// The file in the work folder a normalised name stands for (its components matched
// ignoring case).
std::string work_path(const std::string& name);
// A file the command may open (relative to the work folder).
bool readable(const std::string& name);

// The window movie commands (window_movie.cpp).
int cmd_mci_play();
int cmd_mci_stop();
int cmd_mci_query();
void movie_step();
void shutdown_movie();

}  // namespace kv::video::detail
