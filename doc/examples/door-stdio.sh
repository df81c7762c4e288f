#!/bin/sh
# Door setup for a host that runs doors on standard input and output (a pseudo-terminal)
# and writes DOOR.SYS (or DORINFOx.DEF) into the node directory. Usage: door-stdio.sh NODE
node=${1:?usage: door-stdio.sh NODE}
export PORTICO_DRIVE_H=/srv/halvic
export PORTICO_COM1=stdio
# a host that writes DORINFO1.DEF for every node: the node comes from here
export PORTICO_NODE="$node"
cd "/srv/halvic/NODE$node" && exec varnelle VARNELLE.CFG
