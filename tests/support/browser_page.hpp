#pragma once

// Report pages in a real browser: headless Chromium runs a page's script and dumps the DOM it
// made, and small helpers pick that DOM apart.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kiv_package::testing {

// Debian's Chromium or a Chrome, or empty when there is none.
std::string find_browser();

// Runs `browser` headless on `url` with `extra` flags and a fresh profile in `profile`; returns
// what it wrote on standard output (the DOM, with --dump-dom).
std::string run_browser(const std::string& browser, const std::filesystem::path& profile,
                        const std::vector<std::string>& extra, const std::string& url);

// The DOM of the page at `page` once its script ran, opened at `fragment` ("#tile=2", say).
std::string page_dom(const std::string& browser, const std::filesystem::path& page, const std::string& fragment = "");

// `html` with `script` run after the page's own: a test acts as a user would (a click, a hover)
// and leaves what it saw on <html data-probe>, which the dumped DOM shows.
std::string with_probe(const std::string& html, const std::string& script);

// The opening <html ...> tag of a dumped DOM, where the page marks data-ready and data-errors.
std::string html_tag(const std::string& dom);

// The markup from the element with id `id` to the next `closing` tag.
std::string element(const std::string& dom, const std::string& id, const std::string& closing);

std::size_t count(const std::string& text, const std::string& part);

// `text` as the DOM shows it in element content.
std::string html_escaped(const std::string& text);

}  // namespace kiv_package::testing
