# The drive map of this setup. Source it from this directory:
#     . ./drives.sh && fardel to all
# Drive C: is the directory c/, drive D: is d/; the mailer's base
# directory is C:\TOVRIK, as on the DOS system.
FARDEL_DRIVES="C=$PWD/c;D=$PWD/d"
TOVRIK='C:\TOVRIK'
export FARDEL_DRIVES TOVRIK
