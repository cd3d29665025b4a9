@echo -off
echo %1 %2 %10
:label
# comment
echo a^#b ^:x
