#!/bin/sh
# Door setup for a caller on a serial line or modem (the drop file names port 1 or COM1);
# the sysop's console is the terminal the host runs the door on. Usage: door-serial.sh NODE
node=${1:?usage: door-serial.sh NODE}
export PORTICO_DRIVE_H=/srv/halvic
export PORTICO_COM1=/dev/ttyS0
cd "/srv/halvic/NODE$node" && exec varnelle VARNELLE.CFG
