# Warnings are errors everywhere, in product code, tools and tests alike.
add_compile_options(
  -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough
  -Wno-gnu-statement-expression -Wno-missing-field-initializers -Wno-c99-designator)
