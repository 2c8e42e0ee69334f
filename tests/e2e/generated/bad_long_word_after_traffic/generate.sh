# A word of a megabyte ends the traffic section: the record after it is not read.
{
    printf '600 400 2\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 60\n\n0 100 100 0 0\n'
    printf '1 150 100 0 0\n\n1 0 1 1.5 512 8\n'
    head -c 1048576 /dev/zero | tr '\0' 'x'
    printf '\n2 1 0 2.5 512 8\n'
} >sim.txt
