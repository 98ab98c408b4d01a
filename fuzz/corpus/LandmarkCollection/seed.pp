<!DOCTYPE PickedPoints>
<PickedPoints>
 <DocumentData><DataFileName name="face.ply"/></DocumentData>
 <point x="1.5" y="2" z="0.25" active="1" name="nose"/>
 <point x="3" y="4" z="5" active="0" name="chin"/>
</PickedPoints>
