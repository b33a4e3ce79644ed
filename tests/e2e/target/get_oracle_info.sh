# Stand-in for the Oracle probe script that the SSH client sends with -m.
echo "ORACLE_SCRIPT_START"
echo "ORACLE_SCRIPT_END"
