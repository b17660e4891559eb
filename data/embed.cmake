# Turns the product data files into a C++ source, so the plug-in carries its
# factory library and reset patch without depending on any path at run time.
# cmake -DOUTPUT=file.cpp -DLIBRARY=defaultLibrary -DRESET=qreset.qyx -P embed.cmake
function(embed_text file symbol out)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR bytes "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" body "${body}")
  set(${out} "static const unsigned char ${symbol}[] = {\n${body}0x00};\nstatic constexpr std::size_t ${symbol}Size = ${bytes};\n" PARENT_SCOPE)
endfunction()

embed_text(${LIBRARY} kFactoryLibrary library_text)
embed_text(${RESET} kFactoryReset reset_text)
file(WRITE ${OUTPUT}.tmp "// Generated from data/ by data/embed.cmake: do not edit.
#include <cstddef>
#include <string_view>

#include \"instrument/data_folder.h\"

namespace {
${library_text}
${reset_text}
}  // namespace

std::string_view factoryLibraryText()
{
    return {reinterpret_cast<const char*>(kFactoryLibrary), kFactoryLibrarySize};
}

std::string_view factoryResetPatchText()
{
    return {reinterpret_cast<const char*>(kFactoryReset), kFactoryResetSize};
}
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
