# The x of the second station is one token of a megabyte of digits.
{
    printf '600 400 2\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 60\n\n0 100 100 0 0\n1 '
    head -c 1048576 /dev/zero | tr '\0' '1'
    printf ' 100 0 0\n\n1 0 1 1.5 512 8\n'
} >sim.txt
